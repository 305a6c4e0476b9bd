/*
 * Checks the summary of link quality: round trip, jitter and loss in percent.
 * session_quality_summary takes the round trip from QUIC when that path is up and otherwise from
 * recent samples. Loss comes from QUIC or from voice frames counted since the previous call, which
 * is why the caller must keep one QualityCounters across calls.
 */
#include "desktop/session/rate/link_quality.h"

#include <gtest/gtest.h>

namespace hv::session {
namespace {

QualityInputs connected(std::vector<uint32_t> rtt) {
  QualityInputs in;
  in.connected = true;
  in.recent_rtt = std::move(rtt);
  return in;
}

// While disconnected there is no summary, and the counters stay as they are, so the next connected
// call still compares with the last real totals.
TEST(LinkQualityTest, NoneWhileDisconnectedAndCountersKept) {
  QualityCounters counters{.received = 7, .missing = 3};
  QualityInputs in;
  in.voice_received = 100;
  EXPECT_FALSE(session_quality_summary(in, counters));
  EXPECT_EQ(counters.received, 7u);
  EXPECT_EQ(counters.missing, 3u);
}

// Samples are newest first. The round trip is the mean of up to five and the jitter the mean step
// between neighbours: 40, 60, 50 give 50 and (20 + 10) / 2 = 15. One sample has no neighbour, so
// its jitter is absent rather than 0.
TEST(LinkQualityTest, RoundTripAndJitterFromSamples) {
  const struct {
    const char* name;
    std::vector<uint32_t> samples;
    uint32_t rtt;
    std::optional<uint32_t> jitter;
  } kCases[] = {
      {"three", {40, 60, 50}, 50, 15},
      {"one", {40}, 40, std::nullopt},
      {"none", {}, 0, std::nullopt},
      {"only the newest five", {10, 20, 10, 20, 10, 5000}, 14, 10},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    QualityCounters counters;
    auto s = session_quality_summary(connected(c.samples), counters);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->round_trip_ms, c.rtt);
    EXPECT_EQ(s->jitter_ms, c.jitter);
    EXPECT_EQ(s->loss_pct, 0.0);
  }
}

TEST(LinkQualityTest, QuicFiguresWinWhenThePathIsUp) {
  QualityInputs in = connected({40, 60, 50});
  in.path_up = true;
  in.quic_rtt_ms = 35;
  in.own_loss_pm = 12;
  // The worse direction counts: 30 per thousand beats 12 and gives 3.0 %. Jitter still comes from
  // the samples.
  in.up_loss_pm = 30;
  QualityCounters counters;
  auto s = session_quality_summary(in, counters);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->round_trip_ms, 35u);
  EXPECT_EQ(s->loss_pct, 3.0);
  EXPECT_EQ(s->jitter_ms, 15u);

  // 1500 per thousand would be 150 %, so the result is capped at 100.
  in.up_loss_pm = 1500;
  EXPECT_EQ(session_quality_summary(in, counters)->loss_pct, 100.0);
  // A path that is down contributes nothing.
  in.path_up = false;
  EXPECT_EQ(session_quality_summary(in, counters)->round_trip_ms, 50u);
}

TEST(LinkQualityTest, VoiceLossSinceThePreviousCall) {
  QualityCounters counters;
  QualityInputs in = connected({});
  in.voice_received = 40;
  // 40 + 9 is 49 frames, too few for a percentage. The totals are remembered all the same: the
  // next call sees just 90 and 10, hence exactly 10 %.
  in.voice_missing = 9;
  EXPECT_EQ(session_quality_summary(in, counters)->loss_pct, 0.0);  // fewer than 50 frames
  in.voice_received += 90;
  in.voice_missing += 10;
  EXPECT_EQ(session_quality_summary(in, counters)->loss_pct, 10.0);
  // Counters that went backwards count as no frames.
  in.voice_received = 5;
  in.voice_missing = 1;
  EXPECT_EQ(session_quality_summary(in, counters)->loss_pct, 0.0);
  // The lower totals become the new base, so counting resumes at the next call.
  EXPECT_EQ(counters.received, 5u);
  // One decimal, rounded half away from zero: 4 missing of 64 is 6.25 %.
  in.voice_received += 60;
  in.voice_missing += 4;
  EXPECT_EQ(session_quality_summary(in, counters)->loss_pct, 6.3);
}

}  // namespace
}  // namespace hv::session
