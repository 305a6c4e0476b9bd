/*
 * Checks the arithmetic behind the periodic status report with literal figures, then drives
 * status_report_decide through four reports in a row. Values that carry over from one report to
 * the next (the previous byte count, the time of the last loss estimate, the RateController and
 * the SharerState) are owned by the test and passed back in, so within a test the order of calls
 * matters. Time comes from a fake clock or is passed in, so nothing here waits.
 */
#include "desktop/session/rate/status_report.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

#include "testing/fake_clock.h"

namespace hv::session {
namespace {

using namespace std::chrono_literals;

TEST(StatusReportTest, KbpsOverTheReportPeriod) {
  uint64_t prev = 0;
  EXPECT_EQ(kbps_over_report(62500, prev), 1000u);  // 62500 bytes in 500 ms
  EXPECT_EQ(prev, 62500u);
  EXPECT_EQ(kbps_over_report(62500 + 62, prev), 0u);  // rounded down
}

// The message is compared as exact text, so key order and number format are part of the check.
// "fec" is left out while fec_on is false, and the four view keys appear only once a region is
// set.
TEST(StatusReportTest, RxStatsMessage) {
  RxStatsFigures f{.fec_on = false, .frames = 120, .kbps = 2400, .late_ms = 42.5, .lost = 3, .need = {1280, 720, {}}};
  EXPECT_EQ(rx_stats_message(f),
            R"({"frames":120,"kbps":2400,"lateMs":43.0,"lost":3,"needH":720,"needW":1280,"rf":1,"t":"rx_stats"})");
  f.fec_on = true;
  // JSON has no NaN, so an unknown lateness has to go out as null.
  f.late_ms = NAN;
  // Region fractions travel as ten-thousandths: 0.25 becomes 2500.0 and 0.5 becomes 5000.0.
  f.need.region = ViewArea{0.12345, 0.25, 0.12341, 0.5};
  EXPECT_EQ(rx_stats_message(f),
            R"({"fec":1,"frames":120,"kbps":2400,"lateMs":null,"lost":3,"needH":720,"needW":1280,"rf":1,)"
            R"("t":"rx_stats","vh":5000.0,"vw":1235.0,"vx":1234.0,"vy":2500.0})");
}

TEST(StatusReportTest, LossEstimate) {
  testing::FakeClock clock;
  std::optional<Clock::TimePoint> at;
  QuicFigures q;
  // An estimate of 0 is raised to the floor of 0.01. The call also stamps `at`, from which the
  // later calls measure the elapsed time.
  EXPECT_DOUBLE_EQ(loss_estimate_next(0, at, clock.now(), q), 0.01);  // nothing known
  ASSERT_TRUE(at);
  // 300 per mille would be 0.30, but the estimate stops at 0.15. A rise applies at once, with no
  // time passed on the clock.
  q.up_loss_pm = 300;
  EXPECT_DOUBLE_EQ(loss_estimate_next(0.01, at, clock.now(), q), 0.15);  // capped
  // A lower loss decays the estimate by 30 % a second.
  q.up_loss_pm = 20;
  // The worst of the known losses counts, here 40 per mille. After 1 s the decay gives 0.15 x 0.7
  // = 0.105, still above 0.04. After 10 s more it would be near 0.003, so the measured 0.04 holds
  // it up.
  q.own_loss_pm = 40;
  clock.advance(1s);
  EXPECT_NEAR(loss_estimate_next(0.15, at, clock.now(), q), 0.105, 1e-12);
  clock.advance(10s);
  EXPECT_DOUBLE_EQ(loss_estimate_next(0.105, at, clock.now(), q), 0.04);
  q.room_loss_pm = 5000;  // beyond 1000 per mille counts as 1000
  EXPECT_DOUBLE_EQ(loss_estimate_next(0.0, at, clock.now(), q), 0.15);
}

// Lateness above 250 ms moves the pressure halfway to 1 (0, 0.5, 0.75). At exactly 250 ms or below
// it drops by 0.1 and stops at 0, as 0.05 shows.
TEST(StatusReportTest, LatePressure) {
  EXPECT_DOUBLE_EQ(late_pressure_next(0, 251), 0.5);
  EXPECT_DOUBLE_EQ(late_pressure_next(0.5, 300), 0.75);
  EXPECT_DOUBLE_EQ(late_pressure_next(0.75, 250), 0.65);
  EXPECT_DOUBLE_EQ(late_pressure_next(0.05, 0), 0.0);
}

// The widest need wins, and a need of 0 stands for a viewer who wants the full picture. A need
// just under the picture width (700 of 760) keeps the full width. 640.2 goes up to 641 and then to
// the even 642.
TEST(StatusReportTest, SendWidthCap) {
  const struct {
    const char* name;
    std::vector<double> needs;
    uint64_t pic_w;
    uint64_t want;
  } kCases[] = {
      {"largest need", {700, 640}, 1920, 700},
      {"no gain", {700, 640}, 760, 760},
      {"one full-size viewer", {0, 640}, 1920, 1920},
      {"at least 320", {100}, 1920, 320},
      {"odd need rounds to even", {640.2}, 1920, 642},
      {"no picture yet", {700}, 0, 1},
      {"no reports keep the cap", {}, 1920, 1111},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<RxReport> reports;
    for (double n : c.needs) reports.push_back({.need_w = n});
    // The previous cap of 1111 is no other row's expected width, so it can only come back when
    // there are no reports.
    EXPECT_EQ(send_width_cap_next(1111, reports, c.pic_w), c.want);
  }
}

// A cap of 0 means no cap, and a cap wider than the picture never enlarges it. The cap scales the
// whole picture and the crop shrinks by the same factor: 960 of 1920 halves a 960x540 crop to
// 480x270. Tiny results are raised to 2, while an empty picture gives 1x1.
TEST(StatusReportTest, EstimatedSendSize) {
  using Size = std::pair<uint32_t, uint32_t>;
  EXPECT_EQ(estimated_send_size(1920, 1080, 0, std::nullopt), (Size{1920, 1080}));
  EXPECT_EQ(estimated_send_size(1920, 1080, 960, std::nullopt), (Size{960, 540}));
  EXPECT_EQ(estimated_send_size(1920, 1080, 2560, std::nullopt), (Size{1920, 1080}));
  EXPECT_EQ(estimated_send_size(1920, 1080, 960, Crop{0, 0, 960, 540}), (Size{480, 270}));
  EXPECT_EQ(estimated_send_size(4000, 2, 320, std::nullopt), (Size{320, 2}));
  EXPECT_EQ(estimated_send_size(1920, 1080, 0, Crop{0, 0, 1, 1}), (Size{2, 2}));
  EXPECT_EQ(estimated_send_size(0, 0, 0, std::nullopt), (Size{1, 1}));
}

// Pacing runs at twice the rate but not below 1000000, so 300000 gives 1000000 and not 600000. A
// result of 0 means no pacing. In the last case 150000 bytes in half a second are 2400000 bit/s,
// exactly 40 % of the rate, which no longer counts as limited.
TEST(StatusReportTest, PacingAndAppLimited) {
  EXPECT_EQ(video_pace_bps(true, false, 300000), 1000000u);
  EXPECT_EQ(video_pace_bps(true, false, 6000000), 12000000u);
  EXPECT_EQ(video_pace_bps(true, true, 6000000), 0u);
  EXPECT_EQ(video_pace_bps(false, false, 6000000), 0u);
  EXPECT_TRUE(app_limited(1, 1000, 6000000));  // 16000 < 2400000
  EXPECT_FALSE(app_limited(2, 0, 6000000));
  EXPECT_FALSE(app_limited(0, 150000, 6000000));
}

// Per mille is rounded up to whole percent (12 gives 2), and the voice setting adds one point on
// top. A loss of 0 stays 0 with nothing added.
TEST(StatusReportTest, VoiceLossSetting) {
  const struct { std::optional<uint32_t> up_pm; bool up; uint32_t pct; uint32_t voice; } kCases[] = {
      {12, true, 2, 3},
      {350, true, 35, 36},  // the encoder clamps this to 30
      {0, true, 0, 0},
      {12, false, 0, 0},
      {{}, true, 0, 0},
  };
  for (const auto& c : kCases) {
    QuicFigures q;
    q.up = c.up;
    q.up_loss_pm = c.up_pm;
    const auto pct = quic_loss_percent(q);
    // value_or folds "no figure" into 0, so this loop can't tell them apart; the check after it
    // does.
    EXPECT_EQ(pct.value_or(0), c.pct);
    EXPECT_EQ(voice_loss_for(pct), c.voice);
  }
  QuicFigures q;
  q.up = true;
  q.down_loss_pm = 900;  // what reaches the member does not count
  EXPECT_FALSE(quic_loss_percent(q));
}

// An unset loss prints as "-", and per mille prints as percent with one decimal, so 15 becomes
// 1.5%.
TEST(StatusReportTest, PathTexts) {
  QuicFigures q;
  q.status_text = "off (WebSocket only)";
  EXPECT_EQ(path_texts(q, 0), (std::pair<std::string, std::string>{"WebSocket (TCP)", "QUIC: off (WebSocket only)"}));
  q.up = true;
  q.rtt_ms = 28;
  q.down_loss_pm = 15;
  q.room_loss_pm = 120;
  q.nack_tx = 5;
  q.resent = 6;
  q.key_tx = 1;
  EXPECT_EQ(path_texts(q, 13).second,
            "rtt 28 ms, loss to you 1.5%, your uplink -, worst listener 12.0%, voice FEC 13%, NACKs sent 5, "
            "resent for others 6, keyframe asks 1");
}

// A non-zero third argument wins over the measured fourth one, and either is cut to 200. Each flag
// alone suppresses the hint.
TEST(StatusReportTest, HostVoiceDelayHint) {
  EXPECT_EQ(host_voice_delay_hint(false, false, 80, 150.0), 80.0);
  EXPECT_EQ(host_voice_delay_hint(false, false, 500, std::nullopt), 200.0);
  EXPECT_EQ(host_voice_delay_hint(false, false, 0, 260.0), 200.0);
  EXPECT_EQ(host_voice_delay_hint(false, false, 0, std::nullopt), std::nullopt);
  EXPECT_EQ(host_voice_delay_hint(true, false, 80, 150.0), std::nullopt);
  EXPECT_EQ(host_voice_delay_hint(false, true, 80, 150.0), std::nullopt);
}

// Each false case flips one argument of the true case before it.
TEST(StatusReportTest, Switches) {
  EXPECT_TRUE(refine_wanted(true, true, false, true));
  EXPECT_FALSE(refine_wanted(false, true, false, true));
  EXPECT_FALSE(refine_wanted(true, true, true, true));
  EXPECT_TRUE(parity_wanted(true, true, true, true));
  EXPECT_FALSE(parity_wanted(true, false, true, true));
  EXPECT_FALSE(parity_wanted(true, true, true, false));
}

// Scripted reports through the sharer's decisions: loss makes the rate step
// down and the pacing follow; control by a viewer turns quality first on.
TEST(StatusReportTest, SharerDecisionsFollowTheViewers) {
  testing::FakeClock clock;
  RateController rc(Quality::kAuto, clock.now());
  SharerState st;
  SharerInputs in;
  in.now = clock.now();
  in.sharing = true;
  in.pic_w = 1920;
  in.pic_h = 1080;
  in.pictures_since = 8;
  in.video_bytes_since = 300000;
  in.reports = {{.late_ms = 120, .lost = 4, .kbps = 3000, .need_w = 960}};
  auto d = status_report_decide(rc, st, in);
  EXPECT_EQ(st.send_width_cap, 960u);
  EXPECT_EQ(d.send_w, 960u);
  EXPECT_EQ(d.send_h, 540u);
  EXPECT_EQ(rc.rate, 2100000u);  // min(0.75 x 6000000, 0.7 x 3000000)
  // The controller's events are handed over in the decision and its own list is left empty, so an
  // event is reported once.
  EXPECT_EQ(d.events, (std::vector<std::string>{"down:viewer-lost 6000->2100"}));
  EXPECT_EQ(d.pace_bps, 4200000u);
  EXPECT_TRUE(rc.events.empty());

  clock.advance(500ms);
  in.now = clock.now();
  in.control_on = true;
  // Without reports no viewer loss can move the rate, which leaves the control change as the only
  // event.
  in.reports.clear();
  d = status_report_decide(rc, st, in);
  EXPECT_TRUE(rc.quality_first);
  EXPECT_EQ(d.events, (std::vector<std::string>{"control: quality first"}));
  EXPECT_EQ(st.send_width_cap, 960u);  // kept without reports

  // Far-behind viewers pause the video; pacing stops.
  clock.advance(500ms);
  in.now = clock.now();
  in.control_on = false;
  in.reports = {{.late_ms = 2000, .lost = 0, .kbps = 0, .need_w = 960}};
  d = status_report_decide(rc, st, in);
  EXPECT_TRUE(rc.paused);
  EXPECT_EQ(rc.rc_state, "paused");
  EXPECT_EQ(d.pace_bps, 0u);
  // The pressure goes straight to 0.5, so it was still 0: the first report's 120 ms was under the
  // limit.
  EXPECT_DOUBLE_EQ(st.late_pressure, 0.5);
  EXPECT_EQ(d.events.front(), "control ended");

  // Not sharing: no step, no pacing.
  in.sharing = false;
  // Nine lost pictures would call for a step down while sharing; the unchanged rate shows that
  // reports are ignored once sharing ends.
  const uint32_t rate = rc.rate;
  in.reports = {{.late_ms = 0, .lost = 9, .kbps = 100, .need_w = 960}};
  clock.advance(2s);
  in.now = clock.now();
  d = status_report_decide(rc, st, in);
  EXPECT_EQ(rc.rate, rate);
  EXPECT_EQ(d.pace_bps, 0u);
}

}  // namespace
}  // namespace hv::session
