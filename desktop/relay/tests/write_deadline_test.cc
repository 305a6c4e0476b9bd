#include "desktop/relay/src/write_deadline.h"

#include <gtest/gtest.h>

namespace hv::relay {
namespace {

using namespace std::chrono_literals;
using Expiry = WriteDeadline::Expiry;

TEST(WriteDeadlineTest, OneTimerServesEveryWrite) {
  const Clock::TimePoint t0{10s};
  WriteDeadline d(4s);
  EXPECT_EQ(d.begin(t0), t0 + 4s);  // the first write arms the timer
  d.end();
  EXPECT_EQ(d.begin(t0 + 3s), std::nullopt);  // armed already
  // At expiry the second write has run 1 s: the timer follows it to its own limit.
  EXPECT_EQ(d.expired(t0 + 4s), (Expiry{false, t0 + 7s}));
  d.end();
  EXPECT_EQ(d.expired(t0 + 7s), Expiry{});  // nothing in progress: the timer rests
  EXPECT_EQ(d.begin(t0 + 9s), t0 + 13s);   // until the next write
}

TEST(WriteDeadlineTest, AWriteStallsAtItsLimit) {
  const Clock::TimePoint t0{10s};
  WriteDeadline d(4s);
  ASSERT_EQ(d.begin(t0), t0 + 4s);
  d.end();
  ASSERT_EQ(d.begin(t0 + 1ms), std::nullopt);
  EXPECT_EQ(d.expired(t0 + 4s), (Expiry{false, t0 + 4s + 1ms}));  // 1 ms short of its limit
  EXPECT_EQ(d.expired(t0 + 4s + 1ms), (Expiry{true, std::nullopt}));  // exactly at it
}

}  // namespace
}  // namespace hv::relay
