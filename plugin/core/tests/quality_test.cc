/*
 * Pins down the bitrate ladder and the controller that moves a user's chosen quality along it. A
 * test configures an AutoQuality with codec, bitrate and the on/off switch, then feeds it reports
 * stamped in milliseconds; onReport returns true when the rung changed, and currentRung and
 * current show where it landed. Rung 0 is the best quality, so trouble raises the index and
 * recovery lowers it, no further than the base rung. The time is passed in with each report, so
 * minutes of behaviour run without waiting.
 */
#include "plugin/core/quality.h"

#include <gtest/gtest.h>

namespace hv::plugin {
namespace {

const QualityReport kGood{};
const QualityReport kBad{.sendDrops = 1};

TEST(QualityTest, LadderRunsFromPcmToOpus128) {
  const auto& l = qualityLadder();
  const QualityRung want[] = {{CodecId::kPcm24, 2304000}, {CodecId::kFlac, 1400000}, {CodecId::kOpus, 510000},
                              {CodecId::kOpus, 384000},   {CodecId::kOpus, 320000},  {CodecId::kOpus, 256000},
                              {CodecId::kOpus, 192000},   {CodecId::kOpus, 160000},  {CodecId::kOpus, 128000}};
  // The list above has to hold kQualityRungs entries, because this loop indexes both sides by that
  // constant.
  for (int i = 0; i < kQualityRungs; ++i) EXPECT_EQ(l[i], want[i]) << i;
  EXPECT_EQ(&qualityLadder(), &l);
}

// The base is the first rung not above the user's bitrate: 500000 lies between 510000 and 384000
// and gives rung 3. On the base rung current() still reports the user's own 500000, clamped to
// 128000..510000, so 1000 becomes 128000 and 900000 becomes 510000. PCM and FLAC take the ladder's
// value instead, and the unlisted codec 7 is handled as Opus.
TEST(QualityTest, BaseRungFollowsTheUserSettings) {
  const struct {
    CodecId codec;
    int32_t bitrate;
    int base;
    QualityRung current;
  } kCases[] = {
      {CodecId::kPcm24, 0, 0, {CodecId::kPcm24, 2304000}},
      {CodecId::kFlac, 0, 1, {CodecId::kFlac, 1400000}},
      {CodecId::kOpus, 510000, 2, {CodecId::kOpus, 510000}},
      {CodecId::kOpus, 500000, 3, {CodecId::kOpus, 500000}},
      {CodecId::kOpus, 320000, 4, {CodecId::kOpus, 320000}},
      {CodecId::kOpus, 129000, 8, {CodecId::kOpus, 129000}},
      {CodecId::kOpus, 1000, 8, {CodecId::kOpus, 128000}},
      {CodecId::kOpus, 900000, 2, {CodecId::kOpus, 510000}},
      {CodecId{7}, 256000, 5, {CodecId::kOpus, 256000}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.base);
    AutoQuality q;
    q.configure(c.codec, c.bitrate, true);
    EXPECT_EQ(q.baseRung(), c.base);
    EXPECT_EQ(q.currentRung(), c.base);
    EXPECT_EQ(q.current(), c.current);
  }
}

// FLAC sits on rung 1 whatever the bitrate argument says, so the first drop lands on Opus 510000.
// The gap counts from the last drop: at 7999 only 3999 ms have passed, at 8000 exactly 4000, which
// is enough.
TEST(QualityTest, BadReportsStepDownAtMostEveryFourSeconds) {
  AutoQuality q;
  q.configure(CodecId::kFlac, 320000, true);
  EXPECT_TRUE(q.onReport(4000, kBad));
  EXPECT_EQ(q.current(), (QualityRung{CodecId::kOpus, 510000}));
  EXPECT_FALSE(q.onReport(5000, kBad));
  EXPECT_FALSE(q.onReport(7999, kBad));
  EXPECT_TRUE(q.onReport(8000, kBad));
  EXPECT_EQ(q.currentRung(), 3);
}

TEST(QualityTest, EachSignOfTroubleIsBadAndTheLimitsAreGood) {
  const struct {
    const char* name;
    QualityReport report;
    bool bad;
  } kCases[] = {
      {"backlog 250", {.backlogMs = 250}, false},
      {"backlog above", {.backlogMs = 250.5}, true},
      {"loss 0.02", {.loss = 0.02}, false},
      {"loss above", {.loss = 0.021}, true},
      {"send drops", {.sendDrops = 1}, true},
      {"rebuffers", {.rebuffers = 2}, true},
      {"catch-ups", {.catchUps = 1}, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // A fresh controller per case keeps the four-second gap after one drop from masking the next
    // case.
    AutoQuality q;
    q.configure(CodecId::kOpus, 320000, true);
    EXPECT_EQ(q.onReport(10000, c.report), c.bad);
  }
}

TEST(QualityTest, ClimbsBackAfterTheHoldWithTheUsersBitrate) {
  AutoQuality q;
  q.configure(CodecId::kOpus, 320000, true);
  EXPECT_EQ(q.current(), (QualityRung{CodecId::kOpus, 320000}));
  ASSERT_TRUE(q.onReport(10000, kBad));
  EXPECT_EQ(q.current(), (QualityRung{CodecId::kOpus, 256000}));
  for (double t = 11000; t < 30000; t += 1000) EXPECT_FALSE(q.onReport(t, kGood)) << t;
  EXPECT_TRUE(q.onReport(31000, kGood));  // 20 s of good reports and 21 s since the drop
  EXPECT_EQ(q.current(), (QualityRung{CodecId::kOpus, 320000}));
  EXPECT_FALSE(q.onReport(60000, kGood));  // never above the user's rung
}

TEST(QualityTest, HoldDoublesWhileFlappingAndRelaxesAfterFiveCalmMinutes) {
  AutoQuality q;
  q.configure(CodecId::kOpus, 320000, true);
  double t = 10000;
  ASSERT_TRUE(q.onReport(t, kBad));
  // A drop 10 s after a climb doubles the hold, from 20 s up to 320 s. In the first pass good
  // reports from 11000 on climb at 31000, and the drop at 41000 sets 40000.
  for (double want : {40000, 80000, 160000, 320000}) {
    // Good reports until the climb, then a drop 10 s after it.
    const double goodFrom = t + 1000;
    double climb = goodFrom;
    while (!q.onReport(climb, kGood)) climb += 1000;
    EXPECT_EQ(q.currentRung(), 4);
    t = climb + 10000;
    ASSERT_TRUE(q.onReport(t, kBad));
    EXPECT_EQ(q.holdMs(), want);
  }
  // A second drop still within 30 s of the climb: the hold stays at its cap.
  t += 4000;
  // This comes exactly 4 s after the previous drop, just enough for another step from rung 5 to 6.
  ASSERT_TRUE(q.onReport(t, kBad));
  EXPECT_EQ(q.currentRung(), 6);
  EXPECT_EQ(q.holdMs(), 320000);
  // Five minutes of good reports bring the hold back to 20 s before the 320 s
  // have passed, and the climb follows at once; the next one 20 s later.
  double now = t + 1000;
  const double calmSince = now;
  while (!q.onReport(now, kGood)) now += 1000;
  EXPECT_EQ(now - calmSince, 301000);
  EXPECT_EQ(q.holdMs(), 20000);
  EXPECT_EQ(q.currentRung(), 5);
  const double firstClimb = now;
  while (!q.onReport(now, kGood)) now += 1000;
  EXPECT_EQ(now - firstClimb, 20000);
  EXPECT_EQ(q.currentRung(), 4);
}

TEST(QualityTest, EdgesOfTheLadderDoNotMove) {
  AutoQuality bottom;
  bottom.configure(CodecId::kOpus, 128000, true);
  EXPECT_FALSE(bottom.onReport(10000, kBad));
  EXPECT_EQ(bottom.currentRung(), 8);
  AutoQuality base;
  base.configure(CodecId::kPcm24, 0, true);
  EXPECT_FALSE(base.onReport(100000, kGood));
  EXPECT_FALSE(base.onReport(200000, kGood));
  EXPECT_EQ(base.currentRung(), 0);
}

TEST(QualityTest, OffKeepsTheUsersRung) {
  AutoQuality q;
  q.configure(CodecId::kOpus, 320000, true);
  ASSERT_TRUE(q.onReport(10000, kBad));
  // Codec and bitrate are the same as before, yet switching off alone puts the rung back from 5 to
  // the user's 4.
  q.configure(CodecId::kOpus, 320000, false);
  EXPECT_EQ(q.currentRung(), 4);
  for (double t = 20000; t < 40000; t += 1000) EXPECT_FALSE(q.onReport(t, kBad));
  EXPECT_EQ(q.current(), (QualityRung{CodecId::kOpus, 320000}));
}

TEST(QualityTest, ReconfiguringKeepsTheRungOnlyWhenNothingChanged) {
  AutoQuality q;
  q.configure(CodecId::kOpus, 320000, true);
  ASSERT_TRUE(q.onReport(10000, kBad));
  // 330000 still maps to rung 4, so the lowered rung 5 survives. 384000 maps to rung 3, and the
  // controller starts over from there.
  q.configure(CodecId::kOpus, 330000, true);  // same base rung
  EXPECT_EQ(q.currentRung(), 5);
  EXPECT_EQ(q.current(), (QualityRung{CodecId::kOpus, 256000}));
  q.configure(CodecId::kOpus, 384000, true);  // a new base rung
  EXPECT_EQ(q.currentRung(), 3);
  EXPECT_EQ(q.current(), (QualityRung{CodecId::kOpus, 384000}));
}

TEST(QualityTest, LabelsNameTheCodec) {
  EXPECT_EQ(codecLabel(CodecId::kPcm24, 0), "PCM 24-bit");
  EXPECT_EQ(codecLabel(CodecId::kFlac, 12345), "FLAC lossless");
  EXPECT_EQ(codecLabel(CodecId::kOpus, 320000), "Opus 320 kbps");
  // The kilobits are cut, not rounded, so 128999 reads as 128. An unlisted codec gets a question
  // mark here, although configure takes one as Opus.
  EXPECT_EQ(codecLabel(CodecId::kOpus, 128999), "Opus 128 kbps");
  EXPECT_EQ(codecLabel(CodecId{5}, 0), "?");
}

}  // namespace
}  // namespace hv::plugin
