#include "platform/audio/src/null_pacer.h"

#include <gtest/gtest.h>

namespace hv::platform {
namespace {

using namespace std::chrono_literals;
using TimePoint = std::chrono::steady_clock::time_point;

constexpr auto kPeriod = 10ms;
const TimePoint kStart = TimePoint{} + 1h;

TEST(NullPacerTest, CallsBackOnTimeAndNotBeforeItsDeadline) {
  NullPacer p = null_pacer_start(kStart, kPeriod);
  EXPECT_EQ(null_pacer_wake(p, kStart).num_callbacks, 1u);
  EXPECT_EQ(p.next, kStart + kPeriod);
  EXPECT_EQ(null_pacer_wake(p, kStart + kPeriod - 1us).num_callbacks, 0u);  // woken early: sleeps again
  EXPECT_EQ(p.next, kStart + kPeriod);
}

// One wake-up `late` after the second deadline, then an on-time one.
TEST(NullPacerTest, CatchesUpOnItsGridAfterALateWakeUpAndLosesAudioOnlyPastTheDevicesBuffers) {
  const struct {
    const char* name;
    std::chrono::microseconds late;
    uint32_t num_callbacks;  // run at once
    bool gap;
    TimePoint next;          // the deadline after them
  } kCases[] = {
      {"on time", 0us, 1, false, kStart + 2 * kPeriod},
      {"a hair late", 1us, 1, false, kStart + 2 * kPeriod},
      {"late by less than a period", 9999us, 1, false, kStart + 2 * kPeriod},
      {"late by a period", 10ms, 2, false, kStart + 3 * kPeriod},
      {"late by two and a half", 25ms, 3, false, kStart + 4 * kPeriod},
      {"late by all but the last buffer", 29999us, 3, false, kStart + 4 * kPeriod},
      {"late by the device's buffers", 30ms, 1, true, kStart + kPeriod + 30ms + kPeriod},
      {"asleep for a second", 1s, 1, true, kStart + kPeriod + 1s + kPeriod},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    NullPacer p = null_pacer_start(kStart, kPeriod);
    ASSERT_EQ(null_pacer_wake(p, kStart).num_callbacks, 1u);
    const NullWake wake = null_pacer_wake(p, kStart + kPeriod + c.late);
    EXPECT_EQ(wake.num_callbacks, c.num_callbacks);
    EXPECT_EQ(wake.gap, c.gap);
    EXPECT_EQ(p.num_gaps, c.gap ? 1u : 0u);
    EXPECT_EQ(p.next, c.next);
    // Whatever came before, the next wake-up at its deadline owes one callback.
    EXPECT_EQ(null_pacer_wake(p, p.next).num_callbacks, 1u);
    EXPECT_EQ(p.num_gaps, c.gap ? 1u : 0u);
  }
}

// Wake-ups each a little late for a long run, as on a busy machine: the
// callbacks keep the device's rate, with no drift and no gap.
TEST(NullPacerTest, LateWakeUpsWithinAPeriodKeepTheRate) {
  NullPacer p = null_pacer_start(kStart, kPeriod);
  uint64_t calls = 0;
  for (int i = 0; i < 1000; ++i) {
    const auto late = std::chrono::microseconds((i * 7919) % 9000);  // 0 to 9 ms, scattered
    calls += null_pacer_wake(p, p.next + late).num_callbacks;
  }
  EXPECT_EQ(calls, 1000u);
  EXPECT_EQ(p.next, kStart + 1000 * kPeriod);
  EXPECT_EQ(p.num_gaps, 0u);
}

}  // namespace
}  // namespace hv::platform
