/*
 * Drives EscapeHold with a fake clock and a fake guard to show when holding the local Escape key
 * for one second revokes remote control. Each check() reads the guard's current state, so a test
 * sets time and keys first and then checks. The measure lives in the EscapeHold object between
 * calls.
 */
#include "desktop/session/media/escape_hold.h"

#include <gtest/gtest.h>

#include "testing/fake_clock.h"

namespace hv::session {
namespace {

using std::chrono::milliseconds;

struct FakeGuard final : RemoteControlGuard {
  bool has_grant() const override { return grant; }
  bool remote_holds_key(uint8_t usage) const override { return usage == kHidEscape && remote_escape; }
  bool local_escape_down() const override { return local_escape; }
  void revoke() override {
    // Dropping the grant here lets the next check() see the effect of the revoke, which the last
    // scenario relies on.
    grant = false;
    ++revokes;
  }
  bool grant = true;
  bool remote_escape = false;
  bool local_escape = false;
  int revokes = 0;
};

// One 50 ms tick or a longer pause, with the key state seen from then on.
struct Step {
  int advance_ms;
  bool local_escape;
  bool want;
};

struct Scenario {
  const char* name;
  bool host;
  bool remote_escape;
  std::vector<Step> steps;
  int revokes;
};

TEST(EscapeHoldTest, Scenarios) {
  // Times are steps, not totals: 0 + 999 + 1 reaches exactly 1,000 ms. In the second case the
  // release at 1,000 ms clears the measure, and the next press needs its own 950 + 50 ms.
  const Scenario scenarios[] = {
      {"held one second", true, false, {{0, true, false}, {999, true, false}, {1, true, true}}, 1},
      {"released at 0.95 s, then a new measure",
       true,
       false,
       {{0, true, false}, {950, true, false}, {50, false, false}, {0, true, false}, {950, true, false},
        {50, true, true}},
       1},
      {"remote Escape does not count", true, true, {{0, true, false}, {2000, true, false}}, 0},
      {"not the host", false, false, {{0, true, false}, {2000, true, false}}, 0},
      {"after revoking, no grant and no second revoke",
       true,
       false,
       {{0, true, false}, {1000, true, true}, {1000, true, false}},
       1},
  };
  for (const Scenario& s : scenarios) {
    SCOPED_TRACE(s.name);
    hv::testing::FakeClock clock;
    EscapeHold hold(clock);
    FakeGuard guard;
    guard.remote_escape = s.remote_escape;
    for (const Step& step : s.steps) {
      clock.advance(milliseconds(step.advance_ms));
      guard.local_escape = step.local_escape;
      EXPECT_EQ(hold.check(s.host, guard), step.want);
    }
    EXPECT_EQ(guard.revokes, s.revokes);
  }
}

TEST(EscapeHoldTest, LosingTheGrantRestartsTheMeasure) {
  hv::testing::FakeClock clock;
  EscapeHold hold(clock);
  FakeGuard guard;
  guard.local_escape = true;
  EXPECT_FALSE(hold.check(true, guard));
  clock.advance(milliseconds(600));
  guard.grant = false;
  EXPECT_FALSE(hold.check(true, guard));
  guard.grant = true;  // a new grant while Escape is still down
  clock.advance(milliseconds(600));
  // This is 1,200 ms after the first press, so it would revoke already if losing the grant had not
  // cleared the measure.
  EXPECT_FALSE(hold.check(true, guard));
  clock.advance(milliseconds(1000));
  EXPECT_TRUE(hold.check(true, guard));
}

}  // namespace
}  // namespace hv::session
