/*
 * Checks the limits on a recognition range and a read that runs over the end of the ring.
 */
#include "voice-translate/src/audio_ring.h"

#include <gtest/gtest.h>

namespace hv::vt {
namespace {

TEST(AudioRingTest, AsrRangeLimits) {
  const uint64_t total = 1'000'000;
  // A range has to be non-empty, at most 320,000 samples long and end no later than total, and its
  // start may lie at most 480,000 samples back.
  const struct {
    uint64_t from, to, total;
    AsrRange want;
  } kCases[] = {
      {0, 0, total, AsrRange::kInvalid},
      {10, 10, total, AsrRange::kInvalid},
      {11, 10, total, AsrRange::kInvalid},
      {total - 320'000, total, total, AsrRange::kOk},  // exactly 20 s, up to the newest sample
      {total - 320'001, total, total, AsrRange::kInvalid},
      {total - 10, total + 1, total, AsrRange::kInvalid},  // not received yet
      {total - 480'000, total - 480'000 + 100, total, AsrRange::kOk},
      {total - 480'001, total - 480'001 + 100, total, AsrRange::kTooOld},
      {0, 1599, 1599, AsrRange::kOk},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(::testing::Message() << c.from << ".." << c.to);
    EXPECT_EQ(check_asr_range(c.from, c.to, c.total), c.want);
  }
}

TEST(AudioRingTest, CopiesAcrossTheWrap) {
  AudioRing ring;
  // Ten samples more than the ring holds, so the first ten slots are overwritten and the range
  // below spans the last two slots and the first three.
  for (uint64_t k = 0; k < kRingLen + 10; ++k) ring.push(static_cast<float>(k % 1000));
  std::vector<float> out;
  ring.copy(kRingLen - 2, kRingLen + 3, out);
  EXPECT_EQ(out, (std::vector<float>{998, 999, 0, 1, 2}));  // sample k sits at k mod 480,000
}

}  // namespace
}  // namespace hv::vt
