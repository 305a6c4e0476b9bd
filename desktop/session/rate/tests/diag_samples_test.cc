/*
 * Checks how the diagnostics code turns session figures into events and periodic samples. Both
 * work on one DiagState: diag_report_note runs at each report, appends peer, pause and mode
 * events, stores rate events and says whether a sample is due, and diag_sample_build then makes
 * the sample. Byte, CPU and event figures arrive as running totals, and the state remembers the
 * previous ones, so a sample holds only what was added since the last. Time comes from a fake
 * clock, so a case must advance it and pass the new time before building the next sample.
 */
#include "desktop/session/rate/diag_samples.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>

#include "testing/fake_clock.h"

namespace hv::session {
namespace {

using namespace std::chrono_literals;

class DiagSamplesTest : public ::testing::Test {
 protected:
  // Must stay declared before st: members are initialised in declaration order, and st reads the
  // clock for its starting time.
  testing::FakeClock clock;
  DiagState st{clock.now()};

  // Starts with an empty event list at each call, so the result holds only what this one report
  // added, while st carries over from call to call.
  std::vector<DiagEventNote> note(const DiagReportInputs& in, bool* due = nullptr) {
    std::vector<DiagEventNote> events;
    const bool d = diag_report_note(st, in, events);
    if (due) *due = d;
    return events;
  }
  // Reads the clock when called, so call it after advancing the clock; otherwise the elapsed time
  // of the sample comes out too short.
  DiagSampleInputs inputs() {
    DiagSampleInputs in;
    in.now = clock.now();
    return in;
  }
};

TEST_F(DiagSamplesTest, PeerEventsAfterTheWelcome) {
  DiagReportInputs in{.status = "connecting", .peers = {3, 1}, .mode_word = "auto"};
  EXPECT_TRUE(note(in).empty());  // not live yet; the list is still taken
  st.last_peers.clear();          // as at the welcome, when the room was empty
  st.welcomed = true;
  in.status = "live";
  // Given out of order on purpose: events come sorted by peer number, not in the order of the
  // list.
  in.peers = {7, 2, 5};
  const std::vector<DiagEventNote> joined = {{"peer_join", "peer 2"}, {"peer_join", "peer 5"}, {"peer_join", "peer 7"}};
  EXPECT_EQ(note(in), joined);
  // Against the remembered {2, 5, 7}, 9 is new and 5 and 7 are gone. Joins are reported before
  // leaves, and peer 2, present in both lists, gives nothing.
  in.peers = {9, 2};
  const std::vector<DiagEventNote> changed = {{"peer_join", "peer 9"}, {"peer_leave", "peer 5"}, {"peer_leave", "peer 7"}};
  EXPECT_EQ(note(in), changed);
  EXPECT_EQ(st.last_peers, (std::vector<uint32_t>{2, 9}));
}

TEST_F(DiagSamplesTest, PauseAndModeEvents) {
  DiagReportInputs in{.status = "live", .sharing = true, .paused = true, .rc_state = "paused", .mode_word = "auto"};
  // The second field of a pause or resume event is the controller's rc_state at that report.
  EXPECT_EQ(note(in), (std::vector<DiagEventNote>{{"video_paused", "paused"}}));
  in.paused = false;
  in.rc_state = "congested";
  in.mode_word = "sharp";
  EXPECT_EQ(note(in),
            (std::vector<DiagEventNote>{{"video_resumed", "congested"}, {"quality_mode", "auto -> sharp"}}));
  // Not sharing: no pause events, and the remembered pause is cleared.
  in.sharing = false;
  // Paused stays set here to show that sharing decides: without a share the pause is neither
  // reported nor remembered, so a later share does not inherit it.
  in.paused = true;
  EXPECT_TRUE(note(in).empty());
  EXPECT_FALSE(st.was_paused);
}

TEST_F(DiagSamplesTest, EveryFourthReportIsASampleButNotWhenStopped) {
  DiagReportInputs in{.status = "live", .mode_word = "auto"};
  std::vector<bool> due;
  for (int i = 0; i < 8; ++i) {
    bool d = false;
    // The eighth report would be the next one due; the stopped status alone suppresses it.
    if (i == 7) in.status = "stopped";
    note(in, &d);
    due.push_back(d);
  }
  EXPECT_EQ(due, (std::vector<bool>{false, false, false, true, false, false, false, false}));
}

TEST_F(DiagSamplesTest, RateEventsKeepTheFirst16) {
  DiagReportInputs in{.status = "live", .mode_word = "auto"};
  // Makes e0 to e16, one more than is kept. The newest, e16, is dropped, so the last kept is e15.
  for (int i = 0; i < 17; ++i) in.rate_events.push_back(fmt::format("e{}", i));
  note(in);
  clock.advance(2s);
  DiagSampleInputs s = inputs();
  // The host part, which carries the rate changes, is only built for a sharer.
  s.sharing = true;
  const auto sample = diag_sample_build(st, s);
  ASSERT_TRUE(sample.host);
  ASSERT_EQ(sample.host->rate_changes.size(), 16u);
  EXPECT_EQ(sample.host->rate_changes.back(), "e15");
  // Building the sample empties the pending list, so an event is not reported twice.
  EXPECT_TRUE(st.pending_rate_events.empty());
}

TEST_F(DiagSamplesTest, ByteRatesRoundTripsAndCpu) {
  clock.advance(2s);
  DiagSampleInputs in = inputs();
  // Bytes per direction and class: the first four are sent, the last four received. A rate is
  // bytes * 8 / elapsed time, so 250000 bytes over 2 s give 1000 kbit/s and 3000 bytes give 12.
  in.bytes = {1000, 2000, 250000, 0, 500, 0, 125000, 3000};
  in.rtt_samples = {40, 60, 50, 50};
  // CPU time is a running total as well: 0.25 s used within 2 s is 12.5 %.
  in.cpu_seconds = 0.25;
  in.wall_ms = 1765800000000;
  auto s = diag_sample_build(st, in);
  EXPECT_EQ(s.up_video_kbps, 1000u);
  EXPECT_EQ(s.up_control_kbps, 4u);
  EXPECT_EQ(s.up_voice_kbps, 8u);
  EXPECT_EQ(s.down_control_kbps, 2u);
  EXPECT_EQ(s.down_video_kbps, 500u);
  EXPECT_EQ(s.down_audio_kbps, 12u);
  EXPECT_EQ(s.rtt_min_ms, 40u);
  EXPECT_EQ(s.rtt_max_ms, 60u);
  EXPECT_EQ(s.rtt_avg_ms, 50u);
  EXPECT_EQ(s.jitter_ms, 10u);  // (20 + 10 + 0) / 3
  EXPECT_EQ(s.rtt_n, 4u);
  EXPECT_DOUBLE_EQ(s.cpu_pct, 12.5);
  EXPECT_EQ(s.t, 1765800000000u);
  EXPECT_EQ(s.path, "ws");
  EXPECT_FALSE(s.quic);
  EXPECT_FALSE(s.host);
  EXPECT_FALSE(s.viewer);
  EXPECT_FALSE(s.audio);

  // The next sample counts from these totals; counters that went back give 0.
  clock.advance(2s);
  in = inputs();
  // Sent video grew by 250000 bytes, again 1000 kbit/s. The second figure fell from 2000 to 1000
  // and must give 0 rather than wrap around as an unsigned difference.
  in.bytes = {1000, 1000, 500000, 0, 500, 0, 125000, 3000};
  in.cpu_seconds = 0.1;
  s = diag_sample_build(st, in);
  EXPECT_EQ(s.up_video_kbps, 1000u);
  EXPECT_EQ(s.up_voice_kbps, 0u);
  EXPECT_EQ(s.rtt_n, 0u);
  EXPECT_EQ(s.rtt_avg_ms, 0u);
  EXPECT_EQ(s.jitter_ms, 0u);
  EXPECT_EQ(s.cpu_pct, 0.0);
}

TEST_F(DiagSamplesTest, ElapsedIsAtLeastHalfASecond) {
  clock.advance(100ms);
  DiagSampleInputs in = inputs();
  // With the real 100 ms this would be 5000 kbit/s. The elapsed time is raised to 0.5 s, so 62500
  // * 8 / 0.5 s gives 1000, and a very short interval cannot inflate the rates.
  in.bytes[2] = 62500;
  EXPECT_EQ(diag_sample_build(st, in).up_video_kbps, 1000u);
}

TEST_F(DiagSamplesTest, QuicAndSharerParts) {
  clock.advance(2s);
  DiagSampleInputs in = inputs();
  in.quic_up = true;
  in.quic_rtt_ms = 31;
  in.up_loss_pm = 12;
  in.voice_loss_percent = 3;
  in.nack_tx = 4;
  in.sharing = true;
  in.cap_w = 2560;
  in.send_w = 1280;
  in.last_scale = 2;
  // Sample figures are rounded to few digits: 14.26 becomes 14.3, the plan's 0.10749 bits per
  // pixel becomes 0.107, and the parity share 0.2049 becomes 20.5 %.
  in.fps_plan = 14.26f;
  in.fps_sent = 14;
  in.rate = 4500000;
  in.encoder = "OpenH264";
  in.encoder_raw = "OpenH264";
  // The average is the sum over the count, 100 / 30 = 3.33, rounded to 3.3.
  in.enc_ms_sum = 100;
  in.enc_ms_max = 12.34;
  in.enc_count = 30;
  in.congested_events = 3;
  in.frames_skipped = 2;
  in.bpp_plan = 0.10749;
  in.pace_bps = 9000000;
  in.parity_on = true;
  in.parity_extra = 0.2049;
  // Reported per thousand: 0.0126 is 12.6, rounded to 13.
  in.loss_estimate = 0.0126;
  in.parity_pieces = 40;
  auto s = diag_sample_build(st, in);
  EXPECT_EQ(s.path, "quic");
  ASSERT_TRUE(s.quic);
  EXPECT_EQ(s.quic->rtt_ms, 31u);
  EXPECT_EQ(s.quic->up_loss_pm, 12u);
  EXPECT_FALSE(s.quic->down_loss_pm);
  EXPECT_EQ(s.quic->fec_perc, 3u);
  ASSERT_TRUE(s.host);
  const auto& h = *s.host;
  EXPECT_EQ(h.scale, 2u);
  EXPECT_DOUBLE_EQ(h.fps_plan, 14.3);
  EXPECT_EQ(h.video_kbps_target, 4500u);
  EXPECT_FALSE(h.encoder_hw);
  EXPECT_DOUBLE_EQ(h.enc_ms_avg, 3.3);
  EXPECT_DOUBLE_EQ(h.enc_ms_max, 12.3);
  EXPECT_EQ(h.congested_events, 3u);
  EXPECT_EQ(h.frames_skipped, 2u);
  EXPECT_DOUBLE_EQ(h.bpp_plan, 0.107);
  EXPECT_EQ(h.pace_kbps, 9000u);
  EXPECT_DOUBLE_EQ(h.fec_perc, 20.5);
  EXPECT_EQ(h.fec_loss_pm, 13u);
  // Counts are since the previous sample.
  clock.advance(2s);
  in.now = clock.now();
  // One more than the 3 already reported, so the sample shows 1. The skipped frames stay at 2 and
  // show 0.
  in.congested_events = 4;
  // No encoded pictures: the average must be 0 and not a division by zero, although the sum is
  // still 100.
  in.enc_count = 0;
  s = diag_sample_build(st, in);
  EXPECT_EQ(s.host->congested_events, 1u);
  EXPECT_EQ(s.host->frames_skipped, 0u);
  EXPECT_EQ(s.host->enc_ms_avg, 0.0);
}

TEST_F(DiagSamplesTest, HardwareEncoderNames) {
  EXPECT_TRUE(encoder_is_hardware("Intel Hardware H.264"));
  EXPECT_TRUE(encoder_is_hardware("NVIDIA H.264 Encoder MFT"));
  EXPECT_TRUE(encoder_is_hardware("Media Foundation H.264"));
  EXPECT_FALSE(encoder_is_hardware("OpenH264"));
  EXPECT_FALSE(encoder_is_hardware("media foundation"));
}

TEST_F(DiagSamplesTest, ViewerPart) {
  // Lateness and losses gather in the state between samples. Building a viewer part reports them
  // and resets both, as checked below.
  st.late_max_ms = 412.5;
  st.lost_sum = 6;
  st.prev_clicks = 1;
  clock.advance(2s);
  DiagSampleInputs in = inputs();
  in.viewing = true;
  in.rx_frames = 61;
  // Pairs of total and host time, oldest first. With 4 clicks counted and 1 seen before, only the
  // last three pairs are used: the totals 90, 100 and 120 give a median of 100 and a 90th
  // percentile of 120, and the 500 is left out.
  in.click_samples = {{500, 1}, {100, 10}, {120, 20}, {90, 30}};
  in.click_count = 4;  // three new since the last sample
  in.screen_w = 1920;
  in.screen_h = 1080;
  // An age of 4 s still counts as fresh. The width comes from these statistics, but the height of
  // 0 is unknown and falls back to the screen's 1080.
  in.view_stats = ViewStatsCopy{.fps_decoded = 29.5, .decode_ms = 3.1, .fps_rendered = 29, .w = 1280, .h = 0, .age = 4s};
  in.frames_fec = 2;
  auto s = diag_sample_build(st, in);
  ASSERT_TRUE(s.viewer);
  const auto& v = *s.viewer;
  EXPECT_EQ(v.c2p_n, 3u);
  EXPECT_EQ(v.c2p_ms_p50, 100.0);
  EXPECT_EQ(v.c2p_ms_p90, 120.0);
  EXPECT_EQ(v.c2p_host_ms_p50, 20.0);
  EXPECT_DOUBLE_EQ(v.fps_received, 30.5);
  EXPECT_EQ(v.fps_decoded, 29.5);
  EXPECT_EQ(v.rx_w, 1280u);
  EXPECT_EQ(v.rx_h, 1080u);
  EXPECT_EQ(v.late_ms, 413u);
  EXPECT_EQ(v.frames_lost, 6u);
  EXPECT_EQ(v.frames_fec, 2u);
  EXPECT_EQ(st.late_max_ms, 0.0);
  EXPECT_EQ(st.lost_sum, 0u);

  // Stale view statistics: no decoded frames, the screen size instead; no new clicks.
  clock.advance(2s);
  in.now = clock.now();
  // At 5 s the statistics are stale. The frame and click totals have not moved either, so the
  // received rate and the click count are 0 and the percentiles are absent.
  in.view_stats->age = 5s;
  s = diag_sample_build(st, in);
  EXPECT_EQ(s.viewer->fps_decoded, 0.0);
  EXPECT_EQ(s.viewer->fps_rendered, 0.0);
  EXPECT_EQ(s.viewer->rx_w, 1920u);
  EXPECT_EQ(s.viewer->c2p_n, 0u);
  EXPECT_FALSE(s.viewer->c2p_ms_p50);
  EXPECT_EQ(s.viewer->fps_received, 0.0);
}

TEST_F(DiagSamplesTest, VoiceAndDawCounters) {
  VoiceStatsRow a, b;
  a.late = 3;
  a.dropped = 1;
  a.concealed = 5;
  a.buffered_ms = 80.4;
  b.late = 2;
  b.buffered_ms = 120.6;
  clock.advance(2s);
  DiagSampleInputs in = inputs();
  in.voice_rows = {a, b};
  // An active DAW stream adds its own rate to the received audio: 4 + 255.6 = 259.6, reported as
  // 260.
  in.daw.active = true;
  in.daw.avg_depth_ms = 70.5;
  in.daw.kbps = 255.6;
  in.daw.underruns = 2;
  in.daw.late = 4;
  in.daw.blocks_concealed = 9;
  in.bytes[7] = 1000;  // 4 kbit/s on the link
  auto s = diag_sample_build(st, in);
  // The buffer figure is the largest of the rows, 120.6 rounded up, while late frames are summed
  // and include the dropped ones: 3 + 1 + 2 = 6.
  EXPECT_EQ(s.voice_jb_ms, 121u);
  EXPECT_EQ(s.voice_late, 6u);
  EXPECT_EQ(s.voice_plc, 5u);
  EXPECT_EQ(s.down_audio_kbps, 260u);
  ASSERT_TRUE(s.audio);
  EXPECT_EQ(s.audio->jb_ms, 71u);
  EXPECT_EQ(s.audio->underruns, 2u);
  EXPECT_EQ(s.audio->late, 4u);
  EXPECT_EQ(s.audio->plc, 9u);

  clock.advance(2s);
  in.now = clock.now();
  // The sum over the rows rises from 6 to 7, so the sample reports 1.
  in.voice_rows[0].late = 4;
  in.daw.late = 5;
  s = diag_sample_build(st, in);
  EXPECT_EQ(s.voice_late, 1u);
  EXPECT_EQ(s.voice_plc, 0u);
  EXPECT_EQ(s.audio->late, 1u);
  EXPECT_EQ(s.audio->underruns, 0u);
}

}  // namespace
}  // namespace hv::session
