/*
 * Checks the byte budget that paces video, and the rules that turn a close code or an HTTP status
 * into the end of a link attempt. The budget tests hand refill their own time points, so nothing
 * here waits on a running clock. refill earns tokens for the elapsed time and also supplies the
 * rate that depth and wait_for_budget work from, so it comes before them, while spend may push the
 * tokens below zero.
 */
#include "desktop/relay/src/paced_writer.h"

#include <gtest/gtest.h>

#include "desktop/relay/src/link_end.h"

namespace hv::relay {
namespace {

using namespace std::chrono_literals;

TEST(VideoBudgetTest, UnpacedAlwaysAllowsVideo) {
  const Clock::TimePoint t0{1s};
  VideoBudget b(t0);
  // A rate of 0 means no pacing: spending 100,000 bytes leaves no debt behind.
  b.refill(t0 + 1s, 0);
  b.spend(100000);
  EXPECT_TRUE(b.video_allowed());
  EXPECT_EQ(b.tokens(), 0);
}

TEST(VideoBudgetTest, FillsToDepthAndGoesNegative) {
  const Clock::TimePoint t0{1s};
  VideoBudget b(t0);
  b.refill(t0 + 10s, 8'000'000);  // 1,000,000 bytes/s, depth 50,000
  EXPECT_EQ(b.depth(), 50000);
  EXPECT_EQ(b.tokens(), 50000);
  b.spend(60000);
  EXPECT_EQ(b.tokens(), -10000);
  EXPECT_FALSE(b.video_allowed());
  EXPECT_EQ(b.wait_for_budget(), 10ms);
  b.refill(t0 + 10s + 10ms, 8'000'000);
  EXPECT_NEAR(b.tokens(), 0, 1e-6);
}

TEST(VideoBudgetTest, SmallRatesGetTheMinimumDepthAndWaitsAreClamped) {
  const Clock::TimePoint t0{1s};
  VideoBudget b(t0);
  b.refill(t0 + 1s, 800'000);
  // 50 ms of 100,000 bytes/s would be only 5,000 bytes, so the floor applies.
  EXPECT_EQ(b.depth(), 16384);
  EXPECT_EQ(b.tokens(), 16384);
  b.spend(16384 + 300000);  // 3 s of deficit at 100,000 bytes/s
  EXPECT_EQ(b.wait_for_budget(), 500ms);
  b.refill(t0 + 1s - 5ms, 800'000);  // a clock reading before the last refill adds nothing
  EXPECT_EQ(b.tokens(), -300000);
  VideoBudget tiny(t0);
  tiny.refill(t0, 8'000'000);
  tiny.spend(1);
  // One byte at 1,000,000 bytes/s is a 1 µs deficit, raised to the shortest wait.
  EXPECT_EQ(tiny.wait_for_budget(), 1ms);
}

TEST(LinkEndTest, CloseCodesAndHttpStatuses) {
  const struct {
    uint16_t code;
    // A welcome adds "up:" to plain closes, but 4000 and 4009 never carry it here and 4012 does
    // even without one.
    bool welcomed;
    LinkEnd want;
  } kCloses[] = {
      {1000, true, LinkEnd::end_with(EndReason::left())},
      {4000, true, LinkEnd::retry_with("replaced")},
      {4001, false, LinkEnd::retry_with("closed 4001")},
      {4008, true, LinkEnd::retry_with("up:closed 4008")},
      {4009, true, LinkEnd::retry_with("room_full")},
      {4010, false, LinkEnd::end_with(EndReason::removed())},
      {4011, false, LinkEnd::end_with(EndReason::session_ended())},
      {4012, false, LinkEnd::retry_with("up:moved to another relay")},
      {0, false, LinkEnd::retry_with("closed 1005")},
      {0, true, LinkEnd::retry_with("up:closed 1005")},
      {1001, true, LinkEnd::retry_with("up:closed 1001")},
  };
  for (const auto& c : kCloses) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(link_end_for_close(c.code, c.welcomed), c.want);
  }
  EXPECT_EQ(link_end_for_http_status(401), LinkEnd::end_with(EndReason::signed_out()));
  EXPECT_EQ(link_end_for_http_status(403), LinkEnd::end_with(EndReason::removed()));
  EXPECT_EQ(link_end_for_http_status(409), LinkEnd::retry_with("room_full"));
  EXPECT_EQ(link_end_for_http_status(410), LinkEnd::end_with(EndReason::session_ended()));
  EXPECT_EQ(link_end_for_http_status(500), LinkEnd::retry_with("http 500"));
}

}  // namespace
}  // namespace hv::relay
