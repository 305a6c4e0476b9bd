// The DAW receive link against the relay double over loopback TLS. Most tests
// run the link's passes themselves on a fake clock; one lets "hv-daw" run.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

#include "desktop/audio/daw/relay_daw_link.h"
#include "desktop/audio/daw/src/daw_link_state.h"
#include "desktop/audio/daw/src/daw_relay_ticket_source.h"
#include "testing/fake_clock.h"
#include "testing/log_capture.h"
#include "testing/notifier.h"
#include "testing/relay/relay_double.h"
#include "testing/relay/relay_test_net.h"
#include "testing/relay/scripted_ticket_source.h"
#include "testing/relay/test_ca.h"
#include "testing/sound/sound_test_frames.h"
#include "testing/temp_dir.h"

namespace hv::audio {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr const char* kToken = "daw-token";
// Must equal the uid of peer 5 in kWelcome, since tests pass it as the member's own uid to make
// the host's stream count as their own.
constexpr int64_t kHostUid = 700;

// The relay's welcome to the receive link: session "S1", hosted by peer 5 (uid 700).
constexpr const char* kWelcome =
    R"({"t":"welcome","me":"$ME","sid":"S1","host":5,"codec":{"label":"PCM 24-bit"},)"
    R"("peers":[{"peer":5,"uid":700,"host":true,"name":"Ann"},{"peer":6,"uid":800}]})";

// Keeps the first sample of each block, which is enough to tell marker frames apart. Its own lock
// allows pushes and reads from different threads.
class BlockLog final : public SoundBlockSink {
 public:
  void push_sounds(std::span<const float> stereo) noexcept override {
    MutexLock lock(mu);
    firsts.push_back(stereo[0]);
  }
  std::vector<float> taken() {
    MutexLock lock(mu);
    return firsts;
  }
  Mutex mu;
  std::vector<float> firsts GUARDED_BY(mu);
};

class DawLinkTest : public ::testing::Test {
 protected:
  DawLinkTest()
      : relay_(ca_),
        runtime_(SystemClock::instance(), SystemRandom::instance(), testing::relay_test_net(relay_.port(), ca_.ca_pem())),
        tickets_(std::make_shared<testing::ScriptedTicketSource>(
            relay::RelayTicket{testing::test_relay_url("/session/media"), kToken})) {
    // Set before any link starts, so that every connection is greeted with it.
    relay_.set_welcome(kWelcome);
    clock_.set_wall(Clock::WallTime(std::chrono::milliseconds(kNowMs)));
  }

  std::shared_ptr<RelayDawLink> start(bool thread = false, std::function<void()> on_pass = {}) {
    DawLinkOptions o;
    o.report_dir = dir_.path();
    // A null clock makes daw_link_start fall back to the runtime's, which here is the system
    // clock.
    o.clock = thread ? nullptr : &clock_;  // "hv-daw" runs in real time
    o.run_thread = thread;
    o.on_pass = std::move(on_pass);
    return daw_link_start(runtime_, tickets_, "cid-1", "", true, std::move(o));
  }

  // Applies the link's events as "hv-daw" would until `done` holds.
  bool apply_until(RelayDawLink& link, const std::function<bool()>& done) {
    // The condition is tested before waiting, so one that already holds consumes no event. No pass
    // runs here, so frames that are applied stay in the queue.
    while (!done()) {
      // Ten seconds is the limit for each event, not for the whole wait; running out makes the
      // caller's assertion fail.
      auto event = link.state().relay.events->receive_for(10s);
      if (!event) return false;
      daw_link_messages(link.state(), std::move(*event));
    }
    return true;
  }

  void welcome(RelayDawLink& link) {
    ASSERT_TRUE(apply_until(link, [&] { return daw_link_snapshot(link).welcomed; }));
  }

  // The next pass, `by` later on the link's clock.
  void step(RelayDawLink& link, std::chrono::milliseconds by = 2ms) {
    // Time moves before the pass, so the pass sees the new time when it checks its one-second
    // intervals.
    clock_.advance(by);
    daw_link_step(link);
  }

  // The delay is pasted in as raw JSON, which lets a case write a quoted string or an out-of-range
  // number.
  void write_report(const std::string& sid, int64_t ts, const std::string& delay) {
    std::ofstream(dir_.path() / "plugin-playout.json")
        << R"({"sid":")" << sid << R"(","ts":)" << ts << R"(,"delayMs":)" << delay << "}";
  }

  // Frames keep arriving, one every 20 ms, for `ms`; the wall clock stays at kNowMs.
  void play_for(RelayDawLink& link, int ms) {
    for (int t = 0; t < ms; t += 20) {
      {
        MutexLock lock(link.state().mu);
        // Puts frames straight into the shared queue, bypassing the relay and the opener, so each
        // pass has exactly one new frame to feed.
        link.state().shared.queue.push_back(pcm_marker_frame(1, next_seq_++));
      }
      clock_.advance(20ms);
      // Holding the wall clock still keeps the reports' time offsets exact; otherwise the 3001 ms
      // cases would drift across the limit.
      clock_.set_wall(Clock::WallTime(std::chrono::milliseconds(kNowMs)));
      daw_link_step(link);
    }
  }

  std::vector<std::string> texts_of_type(const std::string& type, size_t conn = 0) {
    std::vector<std::string> out;
    for (const std::string& t : relay_.connection(conn).texts) {
      // A text without "t" counts as an empty type and matches no test's query.
      if (json::parse(t).value("t", "") == type) out.push_back(t);
    }
    return out;
  }

  static constexpr int64_t kNowMs = 1'765'000'000'000;
  // Members are built in this order and the order matters: the relay takes the CA, and the runtime
  // takes the relay's port and the CA's certificate.
  testing::TestCa ca_;
  testing::RelayDouble relay_;
  relay::RelayRuntime runtime_;
  std::shared_ptr<testing::ScriptedTicketSource> tickets_;
  testing::FakeClock clock_;
  testing::TempDir dir_;
  // Runs on across play_for calls, so a later call does not repeat sequence numbers that the
  // playout has already seen.
  uint32_t next_seq_ = 0;
};

TEST_F(DawLinkTest, DialsThePluginPathInReceiveModeAndReadsTheWelcome) {
  auto link = start();
  welcome(*link);
  const auto c = relay_.connection(0);
  // Covers three changes at once: the media path is now the plug-in path, the client id has its
  // suffix and the query ends in receive mode.
  EXPECT_EQ(c.target, "/session/ws?token=daw-token&cid=cid-1-m&v=1&mode=recv");
  const DawLinkStatus s = daw_link_snapshot(*link);
  EXPECT_EQ(s.host_name, "Ann");
  EXPECT_EQ(s.host_uid, kHostUid);
  EXPECT_EQ(s.host_peer, 5u);
  EXPECT_EQ(s.codec_label, "PCM 24-bit");
  EXPECT_EQ(s.source, "voice");
  {
    MutexLock lock(link->state().mu);
    EXPECT_EQ(link->state().shared.session_id, "S1");
  }
  // A new host: no codec label until it announces one.
  relay_.send_text(0, R"({"t":"host","peer":6,"name":"Bob"})");
  ASSERT_TRUE(apply_until(*link, [&] { return daw_link_snapshot(*link).host_peer == 6; }));
  // The host message names only peer 6; uid 800 comes from the peer list of the welcome.
  EXPECT_EQ(daw_link_snapshot(*link).host_uid, 800);
  EXPECT_EQ(daw_link_snapshot(*link).codec_label, "");
  relay_.send_text(0, R"({"t":"codec","label":"Opus"})");
  ASSERT_TRUE(apply_until(*link, [&] { return daw_link_snapshot(*link).codec_label == "Opus"; }));
}

TEST(DawRelayTicketSourceTest, RewritesTheMediaPathAndNeverOffersQuic) {
  auto session = std::make_shared<testing::ScriptedTicketSource>(relay::RelayTicket{"wss://r/session/media", "t"});
  // The session does offer a QUIC address, so the empty answer below comes from the wrapper.
  session->set_quic_address("quic.hv.test:443");
  DawRelayTicketSource source(session);
  EXPECT_EQ(source.quic_address(), std::nullopt);
  EXPECT_EQ(source.join_flags(), relay::JoinFlags{});
  std::optional<relay::TicketResult> got;
  source.fetch_ticket([&](relay::TicketResult r) { got = std::move(r); });
  ASSERT_TRUE(got && *got);
  EXPECT_EQ((**got).url, "wss://r/session/ws");
  EXPECT_EQ((**got).token, "t");
  // An address already on the plug-in path, one with the media path in the middle and one without
  // it must all come back unchanged.
  for (const char* url : {"wss://r/session/ws", "wss://r/session/media/x", "wss://r/other"}) {
    EXPECT_EQ(daw_receive_url(url), url);
  }
}

TEST_F(DawLinkTest, PlaysTheHostsFramesOnTheAttachedDevice) {
  testing::Notifier passes;
  auto link = start(true, [&] { passes.notify(); });
  // Binary frames can be sent only once the connection is upgraded.
  ASSERT_TRUE(relay_.wait_until([&] { return relay_.connection_count() == 1 && relay_.connection(0).upgraded; }));
  // Attached before any frame is sent, so the frames reach this device's feeder and not the link's
  // first one.
  const DawRender render = daw_playout_attach(*link, 44100, 512, 10);
  ASSERT_TRUE(passes.wait([&] { return daw_link_snapshot(*link).welcomed; }));
  // The relay hands on the plug-in's bare frames; one second of them.
  for (uint32_t seq = 0; seq < 50; ++seq) relay_.send_binary(0, pcm_tone_frame(1, seq, 1000, 0.5f));
  // This thread plays the device: a block at every pass until the DAW audio is heard from the app.
  std::vector<float> out(2 * 512, 0.0f);
  bool heard = false;
  DawLinkStatus s;
  ASSERT_TRUE(passes.wait([&] {
    // Unlike ||, the |= still calls render_add after sound was heard, so the device keeps taking
    // blocks while the status catches up.
    heard |= render.playout->render_add(out, 2, 1.0f);
    s = daw_link_snapshot(*link);
    return heard && s.active && s.source == "app";
  }));
  EXPECT_EQ(s.playout_codec, "PCM 24-bit");
  // The app's delay includes the 10 ms device latency handed to attach, among the playout's other
  // parts.
  EXPECT_GT(s.delay_ms, 0);
  EXPECT_TRUE(daw_link_has_delay(*link));
  daw_link_stop(*link);
  // Leaving is asynchronous, so the test waits for the relay to receive the message.
  ASSERT_TRUE(relay_.wait_until([&] { return !texts_of_type("leave").empty(); }));
}

TEST_F(DawLinkTest, ChoosesThePluginOnlyForAFreshReportOfThisSession) {
  auto link = start();
  welcome(*link);
  daw_playout_attach(*link, 48000, 512, 10);
  play_for(*link, 600);  // no device takes audio: after 500 ms the playout runs on its own
  // The starting point for the table: with no report written yet, the app's playout is the source.
  ASSERT_EQ(daw_link_snapshot(*link).source, "app");

  const struct {
    const char* name;
    std::string sid;
    // Added to kNowMs for the report's "ts"; 3001 is the first whole millisecond outside the
    // allowed 3000 either way.
    int64_t ts_offset;
    std::string delay;
    bool daw_audio;
    std::string want;
  } kCases[] = {
      {"fresh report", "S1", 0, "85", true, "plugin"},
      {"delay 5000", "S1", 0, "5000", true, "plugin"},
      {"another session", "S2", 0, "85", true, "app"},
      {"3001 ms ahead", "S1", 3001, "85", true, "app"},
      {"3001 ms behind", "S1", -3001, "85", true, "app"},
      {"delay 5000.5", "S1", 0, "5000.5", true, "app"},
      {"delay -1", "S1", 0, "-1", true, "app"},
      {"delay as text", "S1", 0, "\"85\"", true, "app"},
      {"DAW audio off", "S2", 0, "85", false, "voice"},
      {"DAW audio off, plug-in playing", "S1", 0, "85", false, "plugin"},
  };
  // The cases share one link and run in order. A rejected report must therefore also end the claim
  // of the accepted one before it.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    link->set_playback(c.daw_audio);
    write_report(c.sid, kNowMs + c.ts_offset, c.delay);
    // 51 passes of 20 ms make 1020 ms, more than the 1000 ms between reads, so each case has its
    // own report read.
    play_for(*link, 1020);  // the report is read at most once a second
    EXPECT_EQ(daw_link_snapshot(*link).source, c.want);
    // The atomic copy for the audio threads must agree with the chosen source.
    EXPECT_EQ(link->plugin_fresh(), c.want == "plugin");
  }
}

TEST_F(DawLinkTest, SmoothsTheDelayOfOneSourceAndDropsAStaleReport) {
  auto link = start();
  welcome(*link);
  write_report("S1", unix_ms(clock_.wall_now()), "100");
  step(*link);
  // The first pass reads the report at once, and the change from "voice" takes the 100 without
  // smoothing.
  EXPECT_EQ(daw_link_snapshot(*link).delay_ms, 100);
  write_report("S1", unix_ms(clock_.wall_now()), "200");
  // 1001 ms is just past the read interval, and the report's age is still within its 3000 ms.
  step(*link, 1001ms);
  EXPECT_DOUBLE_EQ(daw_link_snapshot(*link).delay_ms, 110);  // 0.9 x 100 + 0.1 x 200
  // The plug-in stops writing: the report ages out within three seconds.
  std::filesystem::remove(dir_.path() / "plugin-playout.json");
  // The next read finds no file, so the plug-in loses its place in this very pass, and the change
  // to "voice" sets the delay to 0 unsmoothed.
  step(*link, 1001ms);
  const DawLinkStatus s = daw_link_snapshot(*link);
  EXPECT_EQ(s.source, "voice");
  EXPECT_EQ(s.delay_ms, 0);
  EXPECT_FALSE(daw_link_has_delay(*link));
}

TEST_F(DawLinkTest, SendsStatisticsOnlyWhileWelcomedWithAHost) {
  auto link = start();
  // The statistics are still computed here, which moves the start of the next interval to 1000 ms.
  step(*link, 1000ms);  // not welcomed yet: nothing sent
  welcome(*link);
  // The link's time is now 1999 ms, 999 after the last statistics; the following 1 ms step reaches
  // 2000 and sends one message.
  step(*link, 999ms);  // not yet a second since the last
  step(*link, 1ms);
  ASSERT_TRUE(relay_.wait_until([&] { return texts_of_type("stats").size() == 1; }));
  EXPECT_TRUE(texts_of_type("stat").empty());
  const json m = json::parse(texts_of_type("stats")[0]);
  EXPECT_EQ(m["targetMs"], 200);
  // No frames were fed, so no blocks were counted and the loss is 0 rather than a division by
  // zero.
  EXPECT_EQ(m["loss"], 0.0);
  // A host message without a peer: no host known, no statistics.
  relay_.send_text(0, R"({"t":"host","name":"nobody"})");
  // peer_field gives 0 for the missing "peer", and a pass sends no statistics while the host peer
  // is 0.
  ASSERT_TRUE(apply_until(*link, [&] { return daw_link_snapshot(*link).host_peer == 0; }));
  step(*link, 1000ms);
  relay_.send_text(0, R"({"t":"ping-marker"})");  // any later message proves the order
  ASSERT_TRUE(apply_until(*link, [&] { return true; }));
  EXPECT_EQ(texts_of_type("stats").size(), 1u);
}

TEST_F(DawLinkTest, LowDelaySetsTheTargetOfThePlayoutAndOfLaterOnes) {
  auto link = start();
  step(*link);
  EXPECT_EQ(daw_link_snapshot(*link).target_ms, 200u);
  // Changes the feeder already in use; the next pass copies its new target into the status that
  // the snapshot reads.
  daw_link_set_low_delay(*link, true);
  step(*link);
  EXPECT_EQ(daw_link_snapshot(*link).target_ms, 120u);
  // A new feeder replaces the old one, so 120 after this shows that attach applied the stored
  // setting.
  daw_playout_attach(*link, 44100, 512, 10);
  step(*link);
  EXPECT_EQ(daw_link_snapshot(*link).target_ms, 120u);
  daw_link_set_low_delay(*link, false);
  step(*link);
  EXPECT_EQ(daw_link_snapshot(*link).target_ms, 200u);
}

TEST_F(DawLinkTest, RelayCopyOfTheOwnStreamGoesToTheProgramInputOnlyWhileOn) {
  // Owned by the sink slot too: the link's threads may still be writing a record when the test ends.
  auto log = std::make_shared<testing::LogCapture>();
  log_set_sink(log);
  auto link = start();
  welcome(*link);
  auto input = std::make_shared<BlockLog>();
  // Off: the member's own frames are neither played nor copied.
  daw_link_relay_copy(*link, false, kHostUid, input);
  relay_.send_binary(0, pcm_marker_frame(1, 1));
  // Events are applied in order, so once this label shows, the frame sent before it has been
  // handled.
  relay_.send_text(0, R"({"t":"codec","label":"marker"})");
  ASSERT_TRUE(apply_until(*link, [&] { return daw_link_snapshot(*link).codec_label == "marker"; }));
  {
    MutexLock lock(link->state().mu);
    EXPECT_TRUE(link->state().shared.queue.empty());
  }
  EXPECT_TRUE(input->taken().empty());

  daw_link_relay_copy(*link, true, kHostUid, input);
  // The wish is unchanged, so no second request is sent, and the null sink does not replace the
  // one in place.
  daw_link_relay_copy(*link, true, kHostUid, nullptr);  // the first input stays
  // Frame 4 is left out. The step from 3 to 5 gives one concealed block, so three frames yield
  // four blocks.
  for (uint32_t seq : {2u, 3u, 5u}) relay_.send_binary(0, pcm_marker_frame(1, seq));
  ASSERT_TRUE(apply_until(*link, [&] { return input->taken().size() == 4; }));
  // The 0 stands for the concealed frame 4. Frame 1 was never read by the copy, so starting at 2
  // counts no loss.
  EXPECT_EQ(input->taken(), (std::vector<float>{pcm_marker(2), pcm_marker(3), 0, pcm_marker(5)}));
  daw_link_relay_copy(*link, false, kHostUid, nullptr);
  ASSERT_TRUE(relay_.wait_until([&] { return texts_of_type("self_audio").size() == 2; }));
  EXPECT_EQ(texts_of_type("self_audio"),
            (std::vector<std::string>{R"({"on":true,"t":"self_audio"})", R"({"on":false,"t":"self_audio"})"}));
  // Three calls followed the first "off" one, but only two changed the wish: one "requested" and
  // one "off".
  EXPECT_EQ(log->count("hv_engine::dawlink", "program mix: relay copy of my DAW requested"), 1u);
  EXPECT_TRUE(log->contains("hv_engine::dawlink", "program mix: relay copy of my DAW off"));
  log_set_sink(nullptr);
}

TEST_F(DawLinkTest, AsksForTheRelayCopyAgainAfterEveryWelcome) {
  auto link = start();
  welcome(*link);
  daw_link_relay_copy(*link, true, kHostUid, std::make_shared<BlockLog>());
  relay_.drop(0);
  // Any event that is not a welcome, message or media clears the flag, which is how the lost
  // connection shows.
  ASSERT_TRUE(apply_until(*link, [&] { return !daw_link_snapshot(*link).welcomed; }));
  welcome(*link);
  // Index 1 is the second connection. Its single request came from the welcome, since the test did
  // not call daw_link_relay_copy again.
  ASSERT_TRUE(relay_.wait_until([&] {
    return relay_.connection_count() == 2 && texts_of_type("self_audio", 1).size() == 1;
  }));
  EXPECT_EQ(texts_of_type("self_audio", 1)[0], R"({"on":true,"t":"self_audio"})");
}

TEST_F(DawLinkTest, BoundsTheQueueAndDropsOversizedFrames) {
  auto link = start();
  welcome(*link);
  // One byte over the 16384 limit, so it must not reach the queue.
  relay_.send_binary(0, Bytes(16385, 0x48));
  // No pass runs, so nothing drains the queue. The 1502nd push finds 1501 entries and drops frame
  // 0, leaving 1 to 1501.
  for (uint32_t i = 0; i < 1502; ++i) relay_.send_binary(0, pcm_marker_frame(1, i));
  ASSERT_TRUE(apply_until(*link, [&] {
    MutexLock lock(link->state().mu);
    const auto& q = link->state().shared.queue;
    return !q.empty() && q.back() == pcm_marker_frame(1, 1501);
  }));
  MutexLock lock(link->state().mu);
  const auto& q = link->state().shared.queue;
  EXPECT_EQ(q.size(), 1501u);
  EXPECT_EQ(q.front(), pcm_marker_frame(1, 1));
}

TEST_F(DawLinkTest, OpensFramesThroughTheInstalledOpenerWithTheHostsUid) {
  auto link = start();
  std::vector<int64_t> uids;
  // Returning two copies shows that everything the opener yields is queued. Events are applied on
  // the test's thread, so uids needs no lock.
  daw_link_configure(*link, [&](ByteSpan frame, int64_t uid) {
    uids.push_back(uid);
    return std::vector<Bytes>(2, Bytes(frame.begin(), frame.end()));
  });
  welcome(*link);
  relay_.send_binary(0, pcm_marker_frame(1, 0));
  ASSERT_TRUE(apply_until(*link, [&] {
    MutexLock lock(link->state().mu);
    return link->state().shared.queue.size() == 2;
  }));
  // A single entry shows that the opener ran once for the frame, with the host's uid from the
  // welcome.
  EXPECT_EQ(uids, std::vector<int64_t>{kHostUid});
}

}  // namespace
}  // namespace hv::audio
