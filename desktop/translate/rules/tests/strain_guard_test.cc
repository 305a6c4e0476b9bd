#include "desktop/translate/rules/strain_guard.h"

#include <gtest/gtest.h>

namespace hv::translate {
namespace {

using std::chrono::seconds;
using C = StrainChange;

TEST(StrainGuard, OnOnceAfterThreeStallsOffOnceWhenCalm) {
  const Clock::TimePoint t0{};
  auto g = strain_guard_start(100, t0);
  // (second, counter, answer)
  const struct {
    int at;
    uint64_t count;
    StrainChange want;
  } steps[] = {
      {1, 101, C::kNone}, {2, 102, C::kNone}, {3, 103, C::kOn},   // three within 10 s
      {4, 104, C::kNone}, {5, 104, C::kNone},                       // not repeated
      {14, 104, C::kNone},                                          // aged out of the window, but not calm yet
      {34, 104, C::kNone},                                          // exactly 30 s since the last stall
      {35, 104, C::kOff}, {36, 104, C::kNone},                      // once
      {37, 50, C::kNone},                                           // a counter that went back counts nothing
  };
  for (const auto& s : steps) EXPECT_EQ(strain_check(g, s.count, t0 + seconds(s.at)), s.want) << s.at;
}

TEST(StrainGuard, ManyStallsBetweenTwoChecksCountFifty) {
  const Clock::TimePoint t0{};
  auto g = strain_guard_start(0, t0);
  EXPECT_EQ(strain_check(g, 80, t0 + seconds(1)), C::kOn);
  EXPECT_EQ(g.stalls.size(), 50u);
  EXPECT_EQ(g.last_count, 80u);
}

}  // namespace
}  // namespace hv::translate
