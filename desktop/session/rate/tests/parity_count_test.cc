#include "desktop/session/rate/src/parity_count.h"

#include <gtest/gtest.h>

#include <cmath>

namespace hv::session {
namespace {

TEST(ParityCountTest, KnownCounts) {
  const struct { uint32_t n; double p, w; uint32_t want; } kCases[] = {
      {0, 0.1, 1, 0},       // nothing to protect
      {1, 0.01, 1, 1},      // at least one
      {3, 0.25, 1, 2},      // fewer than 5 fragments: at most 2
      {10, 0.01, 0, 1},     // no weight: the 10 % share
      {10, 0.1, 0.5, 2},    // half weight: share only, no tail search
      {10, 0.1, 1, 5},      // tail search up to n - n/2
      {20, 0.01, 1, 3},
      {20, 0.05, 1, 7},
      {40, 0.0, 1, 5},      // p clamped up to 0.005
      {40, 0.02, 0.98, 6},  // just below full weight: no tail search
      {100, 0.02, 1, 14},
      {100, 0.02, 0.5, 12},
      {512, 0.01, 1, 62},
      {512, 0.25, 1, 256},  // capped at 256
      {600, 0.25, 0, 60},
      {600, 0.9, 7, 256},   // p and w clamped
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(::testing::Message() << c.n << " " << c.p << " " << c.w);
    EXPECT_EQ(parity_count(c.n, c.p, c.w), c.want);
  }
}

TEST(ParityCountTest, NotANumberCountsAsTheLowestValues) {
  EXPECT_EQ(parity_count(10, NAN, NAN), 1u);
}

TEST(ParityCountTest, BinomialTail) {
  EXPECT_DOUBLE_EQ(binomial_tail_above(4, 1, 0.5), 11.0 / 16.0);
  EXPECT_DOUBLE_EQ(binomial_tail_above(4, 4, 0.5), 0.0);
  EXPECT_DOUBLE_EQ(binomial_tail_above(4, 0, 1.0), 1.0);
  EXPECT_DOUBLE_EQ(binomial_tail_above(4, 0, 0.0), 0.0);
  // Exact references computed with rational arithmetic. The 768-fragment
  // terms need log space: 0.1^401 underflows a double.
  EXPECT_NEAR(binomial_tail_above(100, 20, 0.1), 0.0008075738743662661, 1e-15);
  EXPECT_NEAR(binomial_tail_above(768, 256, 0.4), 0.9999192185808639, 1e-12);
  const double tiny = binomial_tail_above(768, 400, 0.1);
  ASSERT_GT(tiny, 0.0);
  EXPECT_NEAR(std::log(tiny), -433.85988613244626, 1e-9);
}

}  // namespace
}  // namespace hv::session
