/*
 * Checks how refine_budget fills a byte bucket and when it lets bytes be spent. A call adds bytes
 * for the time since the last fill, then either answers with the amount held or refuses; a refusal
 * for too few bytes still keeps the fill. The first test fixes the rate and the limit, the second
 * takes the refusals one at a time. Time points are made up, so nothing waits.
 */
#include "desktop/session/media/refine_pacing.h"

#include <gtest/gtest.h>

namespace hv::session {
namespace {

using namespace std::chrono_literals;

TEST(RefinePacingTest, BucketRateAndLimit) {
  const Clock::TimePoint t0{};
  const struct {
    const char* name;
    uint32_t bitrate;
    Clock::Duration since_encode;
    Clock::Duration since_fill;
    double want_bytes;
  } kCases[] = {
      // 20 Mbit/s still: min(12 M, 4 M) / 8 = 500,000 B/s, limit 25,000.
      {"still picture, full for 1 s", 20'000'000, 1s, 1s, 25'000},
      {"still picture, 20 ms", 20'000'000, 1s, 20ms, 10'000},
      {"fresh picture, same cap", 20'000'000, 100ms, 20ms, 10'000},
      // 1 Mbit/s still: 75,000 B/s, limit 6000 (the floor).
      {"low rate limit is 6000", 1'000'000, 1s, 1s, 6000},
      {"fresh at low rate", 1'000'000, 300ms, 80ms, 2500},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // The bucket starts empty, so the expected bytes are rate times since_fill, cut at the limit:
    // 500,000 B/s over 20 ms gives 10,000.
    RefineBucket b{0, t0};
    RefinePacingInputs in;
    in.bitrate_bps = c.bitrate;
    in.now = t0 + c.since_fill;
    in.last_encode = in.now - c.since_encode;
    auto budget = refine_budget(b, in);
    EXPECT_NEAR(b.bytes, c.want_bytes, 1e-6);
    EXPECT_EQ(b.filled_at, in.now);
    ASSERT_TRUE(budget);
    EXPECT_EQ(*budget, static_cast<uint64_t>(c.want_bytes));
  }
}

TEST(RefinePacingTest, WaitsForBucketInputAndQueues) {
  const Clock::TimePoint t0{};
  RefinePacingInputs in;
  in.bitrate_bps = 20'000'000;
  in.now = t0 + 1s;
  in.last_encode = t0;
  in.now_us = 10'000'000;

  RefineBucket low{0, in.now - 3ms};  // 1500 bytes: below 2000
  EXPECT_FALSE(refine_budget(low, in));
  EXPECT_NEAR(low.bytes, 1500, 1e-6);

  auto full = [&] { return RefineBucket{25'000, in.now}; };
  RefineBucket b = full();
  // One microsecond decides: 399,999 us after remote input is refused and 400,000 us is allowed.
  in.last_remote_input_us = in.now_us - 399'999;
  EXPECT_FALSE(refine_budget(b, in));
  in.last_remote_input_us = in.now_us - 400'000;
  b = full();
  EXPECT_TRUE(refine_budget(b, in));

  b = full();
  in.video_backlog_bytes = 24'577;
  EXPECT_FALSE(refine_budget(b, in));
  // The limit itself is allowed. The video backlog drops back to it here so that only the refine
  // backlog can cause the next refusal.
  in.video_backlog_bytes = 24'576;
  in.refine_backlog_bytes = 16'385;
  b = full();
  EXPECT_FALSE(refine_budget(b, in));
  in.refine_backlog_bytes = 16'384;
  b = full();
  EXPECT_EQ(refine_budget(b, in), 25'000u);
}

}  // namespace
}  // namespace hv::session
