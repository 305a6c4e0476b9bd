#include "desktop/audio/src/cycle_pace.h"

#include <gtest/gtest.h>

#include <vector>

namespace hv::audio {
namespace {

using namespace std::chrono_literals;
using std::chrono::microseconds;

// Runs cycles that each take `work`, with one stall of `stall` in cycle
// `stalled`; returns the start times of the cycles, in milliseconds.
std::vector<int64_t> run(int cycles, microseconds work, int stalled, microseconds stall) {
  std::vector<int64_t> starts;
  microseconds now{0};
  uint64_t n = 0;
  for (int i = 0; i < cycles; ++i) {
    starts.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
    now += work + (i == stalled ? stall : 0us);
    const CyclePace pace = cycle_pace(n, now);
    n = pace.next_cycle;
    if (pace.wake) now = *pace.wake;
  }
  return starts;
}

TEST(CyclePaceTest, KeepsTheTwentyMillisecondGridWithoutDrift) {
  EXPECT_EQ(run(5, 3us, -1, 0us), (std::vector<int64_t>{0, 20, 40, 60, 80}));
}

TEST(CyclePaceTest, AfterAOneSecondStallRunsOnceAtOnceThenKeepsTheGridWithoutABurst) {
  // Cycle 2 (started at 40 ms) ends at 1041 ms: the next runs at once, then at 1060, 1080, ...
  EXPECT_EQ(run(6, 1ms, 2, 1000ms), (std::vector<int64_t>{0, 20, 40, 1041, 1060, 1080}));
}

TEST(CyclePaceTest, AShortLateCycleIsCaughtUpOnTheSameGrid) {
  // 100 ms late is within the 200 ms allowance: the missed cycles run back to back.
  EXPECT_EQ(run(9, 1ms, 0, 100ms), (std::vector<int64_t>{0, 101, 102, 103, 104, 105, 120, 140, 160}));
}

}  // namespace
}  // namespace hv::audio
