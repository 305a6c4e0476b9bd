/*
 * Checks the input stage of a sound share. sound_share_push queues samples in a SoundInput,
 * sound_input_mix_into takes a block's worth and adds it, times the gain, to a block that several
 * inputs share, and sound_soft_clip bounds the sum once they are all in. The share label's cut and
 * trim are tested here as well, and mix_add_peak is held to the exact result of a plain loop.
 */
#include "desktop/audio/sound_input.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>
#include <vector>

#include "desktop/audio/sound_share_label.h"
#include "desktop/audio/src/mix_add.h"
#include "testing/alloc/no_alloc.h"

namespace hv::audio {
namespace {

TEST(SoundInputTest, QueueKeepsTheNewest200MsAndPushesAllocateNothing) {
  SoundInput input;
  std::vector<float> values(kSoundInputCapacity + 100);
  // Each value is its own index, so the oldest one left in the queue tells how many were dropped.
  std::iota(values.begin(), values.end(), 0.0f);
  {
    testing::NoAllocScope no_alloc;
    sound_share_push(input, values);
    EXPECT_EQ(no_alloc.count(), 0u);
  }
  MutexLock lock(input.queue.mu);
  ASSERT_EQ(input.queue.size(), kSoundInputCapacity);
  float oldest = -1.0f;
  ASSERT_TRUE(input.queue.pop(oldest));
  EXPECT_EQ(oldest, 100.0f);  // the oldest 100 were dropped first
}

TEST(SoundInputTest, MixAddsWithGainPadsWithZerosAndPeaksBeforeTheGain) {
  SoundInput input(2.0f);
  const std::vector<float> values = {0.1f, -0.3f, 0.2f};
  sound_share_push(input, values);
  std::vector<float> block(6, 0.5f);
  // With gain 2 the sums are 0.5 + 0.2 = 0.7, 0.5 - 0.6 = -0.1 and 0.5 + 0.4 = 0.9. The queue is
  // then empty and the other three values stay at 0.5. The peak is 0.3, the size of the input -0.3
  // and not of the scaled -0.6.
  sound_input_mix_into(input, block);
  const std::vector<float> want = {0.7f, -0.1f, 0.9f, 0.5f, 0.5f, 0.5f};
  for (size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(block[i], want[i], 1e-6f) << i;
  EXPECT_FLOAT_EQ(input.peak.load(), 0.3f);

  sound_input_mix_into(input, block);  // dry: adds nothing, peak falls to 0
  EXPECT_EQ(input.peak.load(), 0.0f);
}

TEST(SoundInputTest, GainIsClampedToZeroToTwo) {
  // Not-a-number gives 0 here, unlike a receiver's volume, where it gives 1.
  const struct {
    float level;
    float gain;
  } cases[] = {{-1.0f, 0.0f}, {0.5f, 0.5f}, {2.0f, 2.0f}, {3.0f, 2.0f},
               {std::numeric_limits<float>::quiet_NaN(), 0.0f}, {std::numeric_limits<float>::infinity(), 2.0f}};
  for (const auto& c : cases) {
    SoundInput input(c.level);
    EXPECT_EQ(input.gain.load(), c.gain) << c.level;
  }
}

TEST(SoundInputTest, TwoLoudInputsAreSoftClippedBelowFullScale) {
  SoundInput a(1.0f);
  SoundInput b(2.0f);
  std::vector<float> loud(kSoundBlock);
  // Sizes climb from 0 to 0.9 in seven steps with alternating signs. Gains 1 and 2 together bring
  // the largest sum to 2.7.
  for (size_t i = 0; i < loud.size(); ++i) loud[i] = (i % 2 ? -0.9f : 0.9f) * static_cast<float>(i % 7) / 6.0f;
  sound_share_push(a, loud);
  sound_share_push(b, loud);
  std::vector<float> block(kSoundBlock, 0.0f);
  sound_input_mix_into(a, block);
  sound_input_mix_into(b, block);
  // Runs once, after both inputs: it is the sum that must be bounded, not each part.
  sound_soft_clip(block);
  float largest = 0.0f;
  for (float x : block) largest = std::max(largest, std::fabs(x));
  EXPECT_GT(largest, 0.9f);
  EXPECT_LE(largest, 1.0f);

  std::vector<float> quiet = {0.7f, -0.7f, 0.25f};  // at or below the knee: untouched
  sound_soft_clip(quiet);
  EXPECT_EQ(quiet, (std::vector<float>{0.7f, -0.7f, 0.25f}));
}

TEST(SoundShareLabelTest, CutsToFortyCharactersThenTrims) {
  // The cut comes before the trim, so leading spaces use up characters: in the last row 20 spaces,
  // the accented letter and 19 x make 40. That letter is two bytes long but counts as one
  // character.
  const struct {
    std::string name;
    std::string label;
  } cases[] = {
      {std::string(45, 'a'), std::string(40, 'a')},
      {std::string(38, 'b') + "  cd", std::string(38, 'b')},  // cut to 40, then the spaces trimmed
      {"      ", "Computer sound"},
      {"", "Computer sound"},
      {"  Spotify \t", "Spotify"},
      {std::string(20, ' ') + "\xC3\xA9" + std::string(30, 'x'), "\xC3\xA9" + std::string(19, 'x')},
  };
  for (const auto& c : cases) EXPECT_EQ(sound_share_label(c.name), c.label) << c.name;
}

// The vector path gives the plain loop's sums and peak to the bit, whatever
// the values (not-a-number first, last or alone, infinities, denormals, the
// largest floats), the length (tails of every size) and the alignment.
TEST(MixAddPeakTest, MatchesThePlainLoopBitForBit) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const float specials[] = {nan, -inf, inf, 1e-40f, -3.4e38f, 3.4e38f, -0.0f, 0.75f, -1.5f};
  uint32_t seed = 12345;
  // A fixed seed and wrapping 32-bit arithmetic give the same values on every run, so a failing
  // case can be repeated.
  auto next = [&] {
    seed = seed * 1664525u + 1013904223u;
    return seed;
  };
  for (size_t len = 0; len <= 40; ++len) {
    for (size_t offset = 0; offset < 4; ++offset) {
      for (const float gain : {1.0f, 0.5f, 1.7f}) {
        // The call starts offset floats into both buffers, which shifts the alignment. The floats
        // before that point are compared too and must come back unchanged.
        std::vector<float> in(len + offset), out(len + offset);
        for (size_t i = 0; i < in.size(); ++i) {
          const uint32_t r = next();
          in[i] = r % 7 == 0 ? specials[r / 7 % std::size(specials)] : static_cast<float>(r % 20001) / 10000.0f - 1.0f;
          out[i] = static_cast<float>(next() % 2001) / 1000.0f - 1.0f;
        }
        std::vector<float> want = out;
        float want_peak = 0.0f;
        for (size_t i = offset; i < in.size(); ++i) {
          want[i] += in[i] * gain;
          const float a = std::fabs(in[i]);
          // A comparison with not-a-number is false, so such a value leaves the peak as it was.
          // The vector path has to do the same.
          want_peak = a > want_peak ? a : want_peak;
        }
        const float peak = mix_add_peak(out.data() + offset, in.data() + offset, len, gain, 0.0f);
        SCOPED_TRACE(::testing::Message() << "len " << len << " offset " << offset << " gain " << gain);
        // Compares bits because == would not do: it calls -0 and 0 equal, and not-a-number unequal
        // to itself.
        EXPECT_EQ(std::memcmp(&peak, &want_peak, sizeof peak), 0) << peak << " vs " << want_peak;
        // An empty vector may have a null data pointer, which memcmp must not be given even for
        // zero bytes.
        if (!out.empty()) {
          EXPECT_EQ(std::memcmp(out.data(), want.data(), out.size() * sizeof(float)), 0);
        }
      }
    }
  }
}

}  // namespace
}  // namespace hv::audio
