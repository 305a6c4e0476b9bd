// The status report inside a running session on a scripted link: what it
// sends, what it decides for the shared screen and hands to the link and the
// parity book, what it publishes and what it records for the diagnostics.
#include <nlohmann/json.hpp>

#include "desktop/audio/voice_receive.h"
#include "desktop/audio/voice_sender.h"
#include "desktop/relay/relay_types.h"
#include "desktop/session/link_status.h"
#include "desktop/session/tests/session_fixture.h"

namespace hv::session {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

const json kPeers = json::array({{{"peer", 1}, {"uid", 11}, {"name", "Hana"}}, {{"peer", 2}, {"uid", 12}, {"name", "Milo"}}});

class StatusReportTest : public SessionTest {
 protected:
  void join(uint32_t me, JoinConfig config = {}) {
    start(std::move(config));
    next_report_ = rt_.fake_clock().now() + 450ms;  // the tenth tick; the first runs at the start
    welcome({{"peer", me}, {"host", 1}, {"peers", kPeers}});
  }
  // Runs the session up to just before its next report, then through it.
  void until_report() { rt_.advance(next_report_ - 1ms - rt_.fake_clock().now()); }
  void through_report() {
    rt_.advance(next_report_ - rt_.fake_clock().now());
    next_report_ += 500ms;
  }
  void skip_reports(int n) {
    rt_.advance(next_report_ + (n - 1) * 500ms - rt_.fake_clock().now(), 50ms);
    next_report_ += n * 500ms;
  }
  relay::LinkState& link_state() { return *link_.link().state; }
  relay::QuicPathState& quic() { return *link_state().quic; }

  // The "rx_stats" messages sent since the last call.
  std::vector<json> take_rx_stats() {
    std::vector<json> out;
    for (const std::string& text : control()) {
      json j = json::parse(text);
      if (j["t"] == "rx_stats") out.push_back(std::move(j));
    }
    return out;
  }

  Clock::TimePoint next_report_;
};

TEST_F(StatusReportTest, ViewerSendsRxStatsEveryHalfSecond) {
  join(2);
  message({{"t", "screen"}, {"on", true}, {"w", 1920}, {"h", 1080}});
  session_set_view_need(*s_, 1280, 720, ViewRegion{0.25, 0.5, 0.5, 0.125});
  s_->fec_on = true;
  take_rx_stats();

  until_report();
  EXPECT_TRUE(take_rx_stats().empty());
  through_report();
  auto sent = take_rx_stats();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].dump(),
            R"({"fec":1,"frames":0,"kbps":0,"lateMs":0.0,"lost":0,"needH":720,"needW":1280,"rf":1,"t":"rx_stats",)"
            R"("vh":1250.0,"vw":5000.0,"vx":2500.0,"vy":5000.0})");

  // The received bytes of the period show as kbit/s.
  link_state().stats.down_total += 125000;
  until_report();
  EXPECT_TRUE(take_rx_stats().empty());
  through_report();
  sent = take_rx_stats();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["kbps"], 2000);

  // No screen share, no report.
  message({{"t", "screen"}, {"on", false}});
  through_report();
  EXPECT_TRUE(take_rx_stats().empty());
}

TEST_F(StatusReportTest, SharerStepsDownPacesAndTurnsParityOnForLossyViewer) {
  join(1);
  s_->fec_on = true;
  {
    RoomLock lock(*s_);
    room().ui.sharing = true;
    room().ui.screen_w = 1920;
    room().ui.screen_h = 1080;
  }
  quic().path_up = true;
  quic().room_loss_pm = 50;
  link_state().stats.add_rtt(40);

  through_report();
  EXPECT_EQ(link_state().pace_bps.load(), 12000000u);  // twice the start rate
  EXPECT_FALSE(session_parity_on(*s_));
  EXPECT_DOUBLE_EQ(s_->fec.snapshot().loss, 0.05);
  EXPECT_DOUBLE_EQ(s_->fec.snapshot().backoff, 0);

  message({{"t", "rx_stats"}, {"peer", 2}, {"lateMs", 400}, {"lost", 3}, {"kbps", 800}, {"needW", 1920},
           {"fec", 1}, {"rf", 1}});
  link_state().stats.up_total += 62500;
  through_report();

  {
    MutexLock lock(s_->video_rate.mu);
    // 0.7 x the viewer's 800 kbit/s, above the floor of 0.6 x.
    EXPECT_EQ(s_->video_rate.rc.rate, 560000u);
    EXPECT_EQ(s_->video_rate.rc.rc_state, "congested");
    EXPECT_EQ(s_->video_rate.rc.congested_events, 1u);
  }
  EXPECT_EQ(link_state().pace_bps.load(), 1120000u);
  EXPECT_TRUE(session_parity_on(*s_));
  EXPECT_TRUE(session_refine_on(*s_));
  EXPECT_DOUBLE_EQ(s_->fec.snapshot().loss, 0.05);
  EXPECT_DOUBLE_EQ(s_->fec.snapshot().backoff, 0.5);  // the viewer is more than 250 ms late
  EXPECT_TRUE(take_rx_stats().empty());                // the host reports to nobody

  const LinkQuality q = last_state().quality;
  EXPECT_EQ(q.video_kbps_target, 560u);
  EXPECT_EQ(q.rtt_ms, 40u);
  EXPECT_EQ(q.up_kbps, 1000u);
  EXPECT_EQ(q.path, "QUIC (UDP)");
  EXPECT_EQ(q.mode, "auto");
  EXPECT_EQ(q.words, "Slow connection - fewer frames per second to keep text sharp (delay 40 ms)");
  EXPECT_EQ(q.level, "poor");
  ASSERT_GE(q.streams.size(), 4u);
  EXPECT_EQ(q.streams[3].second.rfind("Parity on:", 0), 0u) << q.streams[3].second;

  // The viewer's switches lapse 4 s after its last report; the share ends.
  skip_reports(8);
  EXPECT_FALSE(session_parity_on(*s_));
  {
    RoomLock lock(*s_);
    room().ui.sharing = false;
  }
  through_report();
  EXPECT_EQ(link_state().pace_bps.load(), 0u);
}

// The voice sender follows the path's loss, and only the host's voice
// receiver is given the join's fixed delay as its hint, once a report ran.
TEST_F(StatusReportTest, TunesTheVoiceSenderAndTheHostsVoiceReceiver) {
  join(2, JoinConfig{.fixed_delay_ms = 120});
  {
    MutexLock lock(audio_->voice_tx->mu);
    audio_->voice_tx->sender = std::move(*audio::voice_sender_new(true, 32000));
  }
  {
    MutexLock lock(audio_->voice_rx->mu);
    for (uint32_t peer : {1u, 3u}) {
      audio_->voice_rx->table.receivers.emplace(peer, std::move(*audio::voice_receiver_new({})));
    }
  }
  quic().path_up = true;
  quic().room_loss_pm = 50;
  // The sender's planned loss and the delay hints of the host's and another receiver.
  auto expect_voice = [&](int32_t sender_loss, std::optional<double> host_hint) {
    {
      MutexLock lock(audio_->voice_tx->mu);
      EXPECT_EQ(audio_->voice_tx->sender->loss_percent, sender_loss);
    }
    MutexLock lock(audio_->voice_rx->mu);
    const auto& receivers = audio_->voice_rx->table.receivers;
    ASSERT_TRUE(receivers.contains(1) && receivers.contains(3));
    EXPECT_EQ(receivers.at(1)->delay_hint, host_hint);
    EXPECT_EQ(receivers.at(3)->delay_hint, std::nullopt);
  };

  until_report();
  expect_voice(0, std::nullopt);
  through_report();
  expect_voice(6, 120.0);  // 5 % lost: the sender plans for one more
}

TEST_F(StatusReportTest, CropCoversTheViewersRegionsUntilOneViewsTheWholePicture) {
  join(1);
  // The capture size of the shared screen, as the capture hands frames over.
  ASSERT_TRUE(s_->encoder_slot.push(Bytes(1920 * 1080 * 4), 1920, 1080, 1920 * 4, 0));
  (void)s_->encoder_slot.take();
  {
    RoomLock lock(*s_);
    room().ui.sharing = true;
  }
  message({{"t", "rx_stats"}, {"peer", 2}, {"vx", 1000}, {"vy", 1000}, {"vw", 3000}, {"vh", 3000}});
  through_report();
  {
    RoomLock lock(*s_);
    EXPECT_EQ(room().report_room.crop, (Crop{64, 32, 832, 480}));
  }
  message({{"t", "rx_stats"}, {"peer", 2}});
  through_report();
  RoomLock lock(*s_);
  EXPECT_EQ(room().report_room.crop, std::nullopt);
}

TEST_F(StatusReportTest, RecordsPeerEventsAndASampleEveryFourthReport) {
  join(2);
  through_report();
  {
    std::vector<std::string> joins;
    for (const records::DiagEvent& e : shell::diag_take_pending(*s_->diag).events) {
      if (e.kind == "peer_join") joins.push_back(e.detail);
    }
    EXPECT_EQ(joins, (std::vector<std::string>{"peer 1", "peer 2"}));
  }
  EXPECT_TRUE(session_diag_samples(*s_).empty());

  link_state().stats.add_rtt(30);
  link_state().stats.add_rtt(50);
  link_state().stats.add_up(relay::TrafficClass::kVideo, 250000);
  skip_reports(3);
  auto samples = session_diag_samples(*s_);
  ASSERT_EQ(samples.size(), 1u);
  EXPECT_EQ(samples[0].path, "ws");
  EXPECT_EQ(samples[0].up_video_kbps, 1026u);  // 2 Mbit over the 1.95 s since the start
  EXPECT_EQ(samples[0].rtt_n, 2u);
  EXPECT_EQ(samples[0].rtt_avg_ms, 40u);
  EXPECT_EQ(samples[0].jitter_ms, 20u);

  // The store keeps the newest 30.
  skip_reports(31 * 4);
  samples = session_diag_samples(*s_);
  ASSERT_EQ(samples.size(), 30u);
  EXPECT_EQ(samples.back().rtt_n, 0u);
  EXPECT_GT(samples.back().t, samples.front().t);
}

TEST_F(StatusReportTest, HostAsksLapseAfterAMinute) {
  start();
  next_report_ = rt_.fake_clock().now() + 450ms;
  welcome({{"peer", 1}, {"role", "owner"}, {"host", 1}, {"peers", kPeers}});
  message({{"t", "host_ask"}, {"peer", 2}, {"uid", 12}, {"name", "Milo"}});
  message({{"t", "host_ask_sent"}, {"to", 2}});
  ASSERT_EQ(snap().host_asks.size(), 1u);
  ASSERT_TRUE(snap().host_asked);

  skip_reports(120);  // to 59.95 s after the start: the asks are not a minute old yet
  EXPECT_EQ(snap().host_asks.size(), 1u);
  EXPECT_TRUE(snap().host_asked);
  through_report();
  EXPECT_TRUE(snap().host_asks.empty());
  EXPECT_FALSE(snap().host_asked);
  EXPECT_TRUE(last_state().host_asks.empty());
}

TEST_F(StatusReportTest, QualitySummaryOnlyWhileConnected) {
  start();
  // Only the newest five count.
  for (uint64_t ms : {900, 900, 40, 60, 50, 40, 60}) link_state().stats.add_rtt(ms);
  EXPECT_EQ(session_quality_summary(*s_), std::nullopt);

  link_state().stats.connected = true;
  auto summary = session_quality_summary(*s_);
  ASSERT_TRUE(summary);
  EXPECT_EQ(summary->round_trip_ms, 50u);
  EXPECT_EQ(summary->jitter_ms, 15u);
  EXPECT_EQ(summary->loss_pct, 0);

  quic().path_up = true;
  quic().rtt_ms = 35;
  quic().own_loss_pm = 12;
  quic().up_loss_pm = 30;
  summary = session_quality_summary(*s_);
  ASSERT_TRUE(summary);
  EXPECT_EQ(summary->round_trip_ms, 35u);
  EXPECT_DOUBLE_EQ(summary->loss_pct, 3.0);
}

}  // namespace
}  // namespace hv::session
