/*
 * Checks the timed handover of the air from one member to another. A message is applied to a
 * B2bState at a given time, and gains and status are then computed from that state for a later
 * time. Times are plain millisecond numbers passed in, so no clock is needed and any moment can be
 * asked for directly.
 */
#include "desktop/audio/b2b.h"

#include <gtest/gtest.h>

#include <cmath>

namespace hv::audio {
namespace {

// Member 1 is on air and hands over to 2. The fade begins `in_ms` after the message is applied and
// lasts `fade_ms`, of which `done_ms` has already run.
B2bMessage handover(double in_ms, double fade_ms, double done_ms = 0) {
  return {.on = true, .a = 1, .b = 2, .air = 1, .to = 2, .in_ms = in_ms, .fade_ms = fade_ms, .done_ms = done_ms};
}

// Applied at 10000 with a 2000 delay, the fade runs from 12000 to 16000. At 14000 it is half done,
// so both gains are cos and sin of 45 degrees, about 0.707: their squares add up to 1, which keeps
// the power even.
TEST(B2bTest, FadesFromAirToTheOtherAfterTheDelay) {
  B2bState s;
  b2b_apply(s, handover(2000, 4000), 10000);
  const struct {
    double at;
    float air_gain, to_gain;
  } kCases[] = {
      {10000, 1, 0}, {11999, 1, 0}, {12000, 1, 0},
      {14000, std::cos(3.14159265f / 4), std::sin(3.14159265f / 4)},
      {16000, 0, 1}, {20000, 0, 1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.at);
    EXPECT_NEAR(b2b_crossfade(s, 1, c.at), c.air_gain, 1e-6);
    EXPECT_NEAR(b2b_crossfade(s, 2, c.at), c.to_gain, 1e-6);
    EXPECT_EQ(b2b_crossfade(s, 3, c.at), 1.0f);  // a bystander
  }
}

TEST(B2bTest, ReportsItsStatus) {
  B2bState s;
  EXPECT_EQ(b2b_status(s, 0), B2bStatus{});
  b2b_apply(s, handover(2000, 4000), 10000);
  // The start is at 12000, so 1500 ms remain at 10500. At 13000 the progress is 1000 of 4000 ms,
  // given in thousandths as 250.
  EXPECT_EQ(b2b_status(s, 10500), (B2bStatus{true, 1, 2, 1, 2, 1500, 0, 4000}));
  EXPECT_EQ(b2b_status(s, 13000), (B2bStatus{true, 1, 2, 1, 2, 0, 250, 4000}));
  // Done: the new air, and no "to", progress or fade.
  EXPECT_EQ(b2b_status(s, 16000), (B2bStatus{true, 1, 2, 2, 0, 0, 0, 0}));
}

// Bad times are repaired, while bad ids or an air that is neither member reject the whole message
// and leave the default status. A bad `to` merely means that no handover is running.
TEST(B2bTest, ReadsTheMessageDefensively) {
  const struct {
    const char* name;
    B2bMessage m;
    B2bStatus want;  // at now 1000
  } kCases[] = {
      {"done beyond the fade: all done", handover(0, 3000, 5000), {true, 1, 2, 2, 0, 0, 0, 0}},
      {"half done", handover(0, 3000, 1500), {true, 1, 2, 1, 2, 0, 500, 3000}},
      {"fade 0 switches at the start", handover(500, 0), {true, 1, 2, 1, 2, 500, 0, 0}},
      {"in clamped to 20 s", handover(1e9, 1000), {true, 1, 2, 1, 2, 20000, 0, 1000}},
      {"not a number times count as 0", handover(NAN, NAN), {true, 1, 2, 2, 0, 0, 0, 0}},
      {"no to: finished, air stays", {.on = true, .a = 1, .b = 2, .air = 2}, {true, 1, 2, 2, 0, 0, 0, 0}},
      {"to is air: finished", {.on = true, .a = 1, .b = 2, .air = 2, .to = 2}, {true, 1, 2, 2, 0, 0, 0, 0}},
      {"to neither a nor b: finished", {.on = true, .a = 1, .b = 2, .air = 1, .to = 7}, {true, 1, 2, 1, 0, 0, 0, 0}},
      {"off", {.on = false, .a = 1, .b = 2, .air = 1, .to = 2}, {}},
      {"a equals b", {.on = true, .a = 1, .b = 1, .air = 1}, {}},
      {"air neither", {.on = true, .a = 1, .b = 2, .air = 3}, {}},
      {"id 0", {.on = true, .a = 0, .b = 2, .air = 2}, {}},
      {"id 2^31", {.on = true, .a = 2147483648.0, .b = 2, .air = 2}, {}},
      {"fractional id", {.on = true, .a = 1.5, .b = 2, .air = 2}, {}},
      {"missing b", {.on = true, .a = 1, .air = 1}, {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    B2bState s;
    b2b_apply(s, handover(0, 1000), 0);  // an invalid message clears what was there
    b2b_apply(s, c.m, 1000);
    EXPECT_EQ(b2b_status(s, 1000), c.want);
  }
}

// With no fade length the gains jump at the start itself: 499 is still before, 500 is already
// after.
TEST(B2bTest, FadeZeroSwitchesAtTheStart) {
  B2bState s;
  b2b_apply(s, handover(500, 0), 0);
  EXPECT_EQ(b2b_crossfade(s, 2, 499), 0.0f);
  EXPECT_EQ(b2b_crossfade(s, 2, 500), 1.0f);
  EXPECT_EQ(b2b_crossfade(s, 1, 500), 0.0f);
}

// A quarter into the fade the program gains are about 0.92 and 0.38, yet with cue on playback
// stays at 1 for both.
TEST(B2bTest, CueLetsPlaybackHearBothWhileTheProgramFollowsTheFade) {
  B2bState s;
  b2b_apply(s, handover(0, 4000), 0);
  s.cue = true;
  for (uint32_t peer : {1u, 2u, 3u}) {
    SCOPED_TRACE(peer);
    EXPECT_EQ(b2b_playback_gain(s, peer, 1000), 1.0f);
    EXPECT_EQ(b2b_involves(s, peer), peer != 3);
  }
  EXPECT_LT(b2b_crossfade(s, 1, 1000), 1.0f);
  EXPECT_GT(b2b_crossfade(s, 2, 1000), 0.0f);
  // The three at once agree with each alone.
  for (uint32_t peer : {1u, 2u, 3u}) {
    const B2bGains g = b2b_gains(s, peer, 1000);
    EXPECT_EQ(g.playback, b2b_playback_gain(s, peer, 1000));
    EXPECT_EQ(g.program, b2b_crossfade(s, peer, 1000));
    EXPECT_EQ(g.involved, b2b_involves(s, peer));
  }
  s.cue = false;
  EXPECT_EQ(b2b_playback_gain(s, 1, 1000), b2b_crossfade(s, 1, 1000));
  // A default message is off, so it clears the pair and playback returns to full gain.
  b2b_apply(s, {}, 2000);
  EXPECT_FALSE(b2b_involves(s, 1));
  EXPECT_EQ(b2b_playback_gain(s, 2, 2000), 1.0f);
}

}  // namespace
}  // namespace hv::audio
