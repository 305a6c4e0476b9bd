/*
 * Checks the controller that adapts the screen's bit rate and plans picture size and frame rate
 * from it. rate_control_step takes host signs (a flush, a backlog, a rising round trip) and viewer
 * reports, then lowers, holds or raises the rate; video_plan_compute turns the rate into a scale
 * and a frame rate. Both work on the public fields of RateController, and the cases set those
 * fields directly to reach a given state. Hold times are measured from the stored times of the
 * last decrease and raise, so moving the fake clock decides what a step may do.
 */
#include "desktop/session/rate/rate_controller.h"

#include <gtest/gtest.h>

#include <chrono>

#include "testing/fake_clock.h"

namespace hv::session {
namespace {

using namespace std::chrono_literals;

class RateControllerTest : public ::testing::Test {
 protected:
  testing::FakeClock clock;
  // Needs the clock above it to be constructed first, as it reads the starting time from it.
  RateController rc{Quality::kAuto, clock.now()};

  void step(const RateStepInputs& in) { rate_control_step(rc, clock.now(), in); }
  // Sets a full HD send size along with the reports, and no host sign, so a decrease in these
  // steps comes from the viewers.
  static RateStepInputs viewers(std::vector<ViewerReport> reports) {
    RateStepInputs in;
    in.reports = std::move(reports);
    in.send_w = 1920;
    in.send_h = 1080;
    return in;
  }
};

TEST_F(RateControllerTest, StartsFromThePreset) {
  EXPECT_EQ(rc.rate, 6000000u);
  EXPECT_EQ(rc.rc_state, "good");
  EXPECT_DOUBLE_EQ(rc.bpp_plan, 0.11);
  RateController saver(Quality::kSaver, clock.now());
  EXPECT_EQ(saver.rate, 1500000u);
  EXPECT_EQ(quality_value(Quality::kSmooth), "smooth");
}

TEST_F(RateControllerTest, FlushDecreasesByAQuarter) {
  clock.advance(500ms);  // the last decrease lies 10.5 s back
  RateStepInputs in;
  in.flushed = true;
  step(in);
  // Three quarters of 6000000. Events give the rates in kbit/s.
  EXPECT_EQ(rc.rate, 4500000u);
  ASSERT_EQ(rc.events.size(), 1u);
  EXPECT_EQ(rc.events[0], "down:host-flush 6000->4500");
  EXPECT_EQ(rc.rc_state, "congested");
  EXPECT_EQ(rc.congested_events, 1u);

  // A second flush within 400 ms keeps the rate but still marks congestion.
  clock.advance(300ms);
  // Only 300 ms after the decrease, so neither the rate nor the event count moves. The next step
  // comes 500 ms after it and takes another quarter: 4500000 becomes 3375000.
  step(in);
  EXPECT_EQ(rc.rate, 4500000u);
  EXPECT_EQ(rc.congested_events, 1u);
  clock.advance(200ms);
  step(in);
  EXPECT_EQ(rc.rate, 3375000u);
}

TEST_F(RateControllerTest, HostReasonsInOrder) {
  const struct {
    const char* name;
    bool flushed;
    std::optional<double> lateness;
    uint64_t last_rtt, low_rtt;
    // Limits are exclusive: a lateness of exactly 150 ms or a rise of exactly 400 ms (430 - 30) is
    // no reason. When several signs hold, the flush is named, as in the last row.
    const char* event;  // nullptr: no reason
  } kCases[] = {
      {"backlog", false, 151.0, 0, 0, "down:host-backlog 6000->4500"},
      {"backlog at 150 is none", false, 150.0, 0, 0, nullptr},
      {"rtt rise of 401", false, std::nullopt, 431, 30, "down:host-rtt 6000->4500"},
      {"rtt rise of 400", false, std::nullopt, 430, 30, nullptr},
      {"flush before backlog", true, 500.0, 0, 0, "down:host-flush 6000->4500"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // A new controller for each row keeps one row's decrease from holding back the next.
    RateController fresh(Quality::kAuto, clock.now());
    RateStepInputs in;
    in.flushed = c.flushed;
    in.lateness_ms = c.lateness;
    in.last_rtt_ms = c.last_rtt;
    in.rtt_for_control_ms = c.low_rtt;
    rate_control_step(fresh, clock.now(), in);
    if (c.event) {
      ASSERT_EQ(fresh.events.size(), 1u);
      EXPECT_EQ(fresh.events[0], c.event);
    } else {
      EXPECT_TRUE(fresh.events.empty());
      EXPECT_EQ(fresh.rc_state, "good");
    }
  }
}

TEST_F(RateControllerTest, ViewerReasonFollowsTheSlowestViewer) {
  rc.viewer_rate = 2000000;
  step(viewers({{.late_ms = 400, .lost = 0, .kbps = 2000}}));
  // 0.7 of the viewer's 2000000, well below the 4500000 that a plain quarter off would leave.
  EXPECT_EQ(rc.rate, 1400000u);
  ASSERT_EQ(rc.events.size(), 1u);
  EXPECT_EQ(rc.events[0], "down:viewer-late 6000->1400");
}

TEST_F(RateControllerTest, LostBeatsLateAndFloorsAt300k) {
  // The loss is in the second report and still wins over the lateness in the first. With 0 kbit/s
  // reported there is no viewer rate to follow, so the rate drops by a quarter.
  step(viewers({{.late_ms = 400, .lost = 0, .kbps = 0}, {.late_ms = 0, .lost = 3, .kbps = 0}}));
  EXPECT_EQ(rc.events.at(0), "down:viewer-lost 6000->4500");
  // A rate already below the viewer floor stays and adds no event.
  rc.rate = 200000;
  rc.events.clear();
  // Viewer reasons hold longer than host ones, so the 500 ms used for flushes would not be enough
  // here.
  clock.advance(1300ms);
  step(viewers({{.late_ms = 0, .lost = 1, .kbps = 0}}));
  EXPECT_EQ(rc.rate, 200000u);
  EXPECT_TRUE(rc.events.empty());
  EXPECT_EQ(rc.congested_events, 2u);
}

TEST_F(RateControllerTest, NeverBelow100kNorAboveTheOldRate) {
  // Three quarters would be 90000, raised to the 100000 floor. The second flush changes nothing
  // and so adds no event.
  rc.rate = 120000;
  RateStepInputs in;
  in.flushed = true;
  step(in);
  EXPECT_EQ(rc.rate, 100000u);
  clock.advance(500ms);
  step(in);
  EXPECT_EQ(rc.rate, 100000u);
  EXPECT_EQ(rc.events.size(), 1u);
}

TEST_F(RateControllerTest, ViewerRateAcceptance) {
  step(viewers({{.kbps = 0}}));  // kbps 0 is no viewer rate
  EXPECT_EQ(rc.viewer_rate, 0);
  // With several viewers the slowest sets the value: the smaller of 3000 and 2500 kbit/s.
  step(viewers({{.kbps = 3000}, {.kbps = 2500}}));
  EXPECT_EQ(rc.viewer_rate, 2500000);
  clock.advance(6s);
  step(viewers({{.kbps = 1000}}));  // lower, stored value not yet older than 6 s
  EXPECT_EQ(rc.viewer_rate, 2500000);
  // The limit is strict: at exactly 6 s the old value holds, and 1 ms later the lower one is
  // taken.
  clock.advance(1ms);
  step(viewers({{.kbps = 1000}}));
  EXPECT_EQ(rc.viewer_rate, 1000000);
}

TEST_F(RateControllerTest, PauseHysteresis) {
  // The order matters: 1000 ms is tested after the pause has begun and must not end it; 200 ms
  // does.
  const struct { double late; bool paused; const char* state; } kSteps[] = {
      {2000, true, "paused"}, {1000, true, "paused"}, {200, false, "good"}};
  for (const auto& s : kSteps) {
    SCOPED_TRACE(s.late);
    step(viewers({{.late_ms = s.late}}));
    EXPECT_EQ(rc.paused, s.paused);
    // The state is compared only for lateness that is itself a viewer reason; at 200 ms just the
    // pause flag is checked.
    if (s.late > 350) {
      EXPECT_EQ(rc.rc_state, s.state);
    }
  }
  // A step without reports leaves the pause as it is.
  rc.paused = true;
  step(RateStepInputs{});
  EXPECT_TRUE(rc.paused);
}

TEST_F(RateControllerTest, RampFromHighRateIsSilentAndGood) {
  rc.rate = 1500000;
  // Places the last decrease and raise far enough back for a ramp, which multiplies the rate by
  // 1.4: 1500000 becomes 2100000.
  rc.decreased_at = clock.now() - 2s;
  rc.raised_at = clock.now() - 1s;
  step(RateStepInputs{});
  EXPECT_EQ(rc.rate, 2100000u);
  EXPECT_EQ(rc.rc_state, "good");
  EXPECT_TRUE(rc.events.empty());
}

TEST_F(RateControllerTest, RampFromLowRateAddsAnEvent) {
  rc.rate = 500000;
  rc.rc_state = "congested";
  rc.decreased_at = clock.now() - 2s;
  rc.raised_at = clock.now() - 1s;
  step(RateStepInputs{});
  EXPECT_EQ(rc.rate, 700000u);
  EXPECT_EQ(rc.rc_state, "good");
  ASSERT_EQ(rc.events.size(), 1u);
  EXPECT_EQ(rc.events[0], "up:ramp 500->700");

  // Held back by app_limited, by a recent raise, or by a recent decrease.
  rc.events.clear();
  rc.app_limited = true;
  clock.advance(1s);
  step(RateStepInputs{});
  EXPECT_EQ(rc.rate, 700000u);
  // Cleared so that the raise 900 ms ago is what holds the rate in the next step.
  rc.app_limited = false;
  rc.raised_at = clock.now() - 900ms;
  step(RateStepInputs{});
  EXPECT_EQ(rc.rate, 700000u);
}

TEST_F(RateControllerTest, RecoverJumpsToTheViewerRate) {
  rc.rate = 300000;
  rc.recovering = false;
  rc.viewer_rate = 1000000;
  rc.decreased_at = clock.now() - 2600ms;
  // Rules out a ramp, which would give 420000. The jump goes to 1.2 times the viewer rate of
  // 1000000 instead.
  rc.app_limited = true;  // ramps held back
  step(RateStepInputs{});
  EXPECT_EQ(rc.rate, 1200000u);
  EXPECT_TRUE(rc.recovering);
  EXPECT_EQ(rc.rc_state, "good");
  ASSERT_EQ(rc.events.size(), 1u);
  EXPECT_EQ(rc.events[0], "up:recover 300->1200");
}

// The frame rate is rate / (0.11 * pixels after scaling), kept within 2 to 30. At 600000 the full
// picture would get 2.6 fps, so both sides are halved and a quarter of the pixels gives 10.52.
TEST_F(RateControllerTest, PlanValues) {
  const struct {
    const char* name;
    uint32_t rate;
    uint32_t w, h;
    uint64_t scale;
    float fps;
  } kCases[] = {
      {"full size", 6000000, 1920, 1080, 1, 26.31f},
      {"half size", 600000, 1920, 1080, 2, 10.52f},
      {"third size", 100000, 1920, 1080, 3, 3.95f},
      {"fps cap", 16000000, 640, 360, 1, 30.0f},
      {"fps floor", 100000, 3840, 2160, 3, 2.0f},
      {"tiny picture counts as 16x16", 100000, 1, 1, 1, 30.0f},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    rc.rate = c.rate;
    video_plan_compute(rc, clock.now(), c.w, c.h);
    EXPECT_EQ(rc.scale, c.scale);
    EXPECT_NEAR(rc.fps_plan, c.fps, 0.01);
    // The planned bits per pixel are worked out again from the final frame rate, so they leave
    // 0.11 when that is clamped: in the floor row 100000 / 921600 / 2 is about 0.054.
    const double pixels = double(std::max(c.w, 16u)) * std::max(c.h, 16u) / double(c.scale * c.scale);
    EXPECT_NEAR(rc.bpp_plan, c.rate / pixels / rc.fps_plan, 1e-9);
  }
}

TEST_F(RateControllerTest, PlanBudgetFollowsARecentViewerRate) {
  rc.viewer_rate = 500000;
  // Within 10 s of a decrease the budget is 1.1 times the viewer rate, 550000, although the rate
  // is still 6000000. At exactly 10 s the full rate counts again.
  rc.decreased_at = clock.now() - 9s;
  video_plan_compute(rc, clock.now(), 1920, 1080);
  EXPECT_EQ(rc.scale, 2u);
  EXPECT_NEAR(rc.fps_plan, 550000 / (0.25 * 0.11 * 1920 * 1080), 0.01);
  rc.decreased_at = clock.now() - 10s;
  video_plan_compute(rc, clock.now(), 1920, 1080);
  EXPECT_EQ(rc.scale, 1u);
  EXPECT_NEAR(rc.fps_plan, 26.31, 0.01);
}

TEST_F(RateControllerTest, QualityFirstPlansSharperPictures) {
  rc.quality_first = true;
  video_plan_compute(rc, clock.now(), 1920, 1080);
  // 6 Mbit/s at 0.16 bpp gives 18.1 fps, above the threshold of 3.
  EXPECT_EQ(rc.scale, 1u);
  EXPECT_NEAR(rc.fps_plan, 6000000 / (0.16 * 1920 * 1080), 0.01);
}

TEST_F(RateControllerTest, EventsAreCappedAt16) {
  // A full list must not stop the control itself: the rate still drops while the list stays at 16.
  rc.events.assign(16, "x");
  RateStepInputs in;
  in.flushed = true;
  step(in);
  EXPECT_EQ(rc.events.size(), 16u);
  EXPECT_EQ(rc.rate, 4500000u);
}

TEST_F(RateControllerTest, SetModeLowersToTheCap) {
  rc.rate = 12000000;
  rate_controller_set_mode(rc, Quality::kSaver);
  EXPECT_EQ(rc.rate, 1500000u);
  // A mode with a higher cap does not raise the rate; only later steps may do that.
  rate_controller_set_mode(rc, Quality::kMax);
  EXPECT_EQ(rc.rate, 1500000u);
}

}  // namespace
}  // namespace hv::session
