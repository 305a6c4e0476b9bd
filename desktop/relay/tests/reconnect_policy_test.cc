/*
 * Pins down how long a link waits before it dials again and when it gives up for good.
 * reconnect_after_retry takes the reason of each failure and updates ReconnectCounters;
 * relay_backoff_delay turns an attempt number into a wait. The two are tested apart, first with a
 * fixed byte source that makes the jitter exact, then with system randomness to check its bounds.
 */
#include "desktop/relay/src/reconnect_policy.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "desktop/relay/relay.h"
#include "desktop/relay/relay_runtime.h"

namespace hv::relay {
namespace {

using namespace std::chrono_literals;

// Fills every byte with one value.
class ByteRandom : public Random {
 public:
  explicit ByteRandom(uint8_t b) : b_(b) {}
  void fill(MutableByteSpan out) override { std::fill(out.begin(), out.end(), b_); }

 private:
  uint8_t b_;
};

TEST(BackoffTest, StepsAndJitterBounds) {
  const struct {
    uint32_t attempt;
    std::chrono::milliseconds base;
  } kSteps[] = {{1, 250ms}, {2, 500ms}, {3, 1000ms}, {4, 2000ms}, {9, 2000ms}, {UINT32_MAX, 2000ms}};
  ByteRandom zero(0), ones(0xFF);
  // Attempt 0 means no wait at all, so even the largest draw adds no jitter.
  EXPECT_EQ(relay_backoff_delay(0, ones), 0ms);
  for (const auto& s : kSteps) {
    SCOPED_TRACE(s.attempt);
    // The jitter is a 64-bit draw modulo span, so it runs from 0 up to and including a quarter of
    // the base. For 250 ms span is 63, and a draw of all ones gives UINT64_MAX % 63 = 15, hence
    // 265 ms.
    const uint64_t span = uint64_t(s.base.count()) / 4 + 1;
    EXPECT_EQ(relay_backoff_delay(s.attempt, zero), s.base);
    EXPECT_EQ(relay_backoff_delay(s.attempt, ones),
              s.base + std::chrono::milliseconds(UINT64_MAX % span));
    std::chrono::milliseconds lo = 1h, hi = 0ms;
    for (int i = 0; i < 2000; ++i) {
      const auto d = relay_backoff_delay(s.attempt, SystemRandom::instance());
      lo = std::min(lo, d);
      hi = std::max(hi, d);
    }
    EXPECT_GE(lo, s.base);
    EXPECT_LE(hi, s.base + s.base / 4);
    EXPECT_GT(hi, lo);
  }
  EXPECT_EQ(RelayTimings{}.backoff, 250ms);  // the first step the link takes as shipped
}

TEST(BackoffTest, StepsFollowTheFirst) {
  ByteRandom zero(0);
  EXPECT_EQ(relay_backoff_delay(0, zero, 40ms), 0ms);
  EXPECT_EQ(relay_backoff_delay(1, zero, 40ms), 40ms);
  EXPECT_EQ(relay_backoff_delay(2, zero, 40ms), 80ms);
  EXPECT_EQ(relay_backoff_delay(3, zero, 40ms), 160ms);
  // The wait stops growing at eight times the first step, whatever that step is: 8 * 40 = 320
  // here, 8 * 250 = 2000 above.
  EXPECT_EQ(relay_backoff_delay(4, zero, 40ms), 320ms);
  EXPECT_EQ(relay_backoff_delay(UINT32_MAX, zero, 40ms), 320ms);
}

TEST(ReconnectPolicyTest, AttemptNumbers) {
  ReconnectCounters c;
  EXPECT_FALSE(reconnect_after_retry(c, "connect timeout"));
  EXPECT_EQ(c.attempt, 1u);
  EXPECT_FALSE(reconnect_after_retry(c, "ab"));  // short reasons count up too
  EXPECT_EQ(c.attempt, 2u);
  // A reason with "up:" restarts the count: the attempt goes from 2 to 1, not to 3. The move to
  // another relay sets 0, for which the backoff gives no wait.
  EXPECT_FALSE(reconnect_after_retry(c, "up:no traffic for 4 s"));
  EXPECT_EQ(c.attempt, 1u);
  EXPECT_FALSE(reconnect_after_retry(c, "up:moved to another relay"));
  EXPECT_EQ(c.attempt, 0u);
  // The count must stay at its maximum, as a wrap to 0 would turn the longest wait into none.
  c.attempt = UINT32_MAX;
  EXPECT_FALSE(reconnect_after_retry(c, "tls timeout"));
  EXPECT_EQ(c.attempt, UINT32_MAX);
  EXPECT_EQ(strip_up_prefixes("up:up:closed 4001"), "closed 4001");
  EXPECT_EQ(strip_up_prefixes("closed"), "closed");
}

TEST(ReconnectPolicyTest, TwentyFirstRoomFullEndsTheLink) {
  ReconnectCounters c;
  for (int i = 0; i < 20; ++i) {
    ASSERT_FALSE(reconnect_after_retry(c, "room_full"));
    EXPECT_FALSE(reconnect_after_retry(c, "closed 4001"));  // need not come in a row
  }
  const auto end = reconnect_after_retry(c, "room_full");
  ASSERT_TRUE(end);
  EXPECT_EQ(*end, EndReason::with_text("Session is full"));
}

}  // namespace
}  // namespace hv::relay
