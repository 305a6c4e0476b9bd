#include "desktop/audio/sound_input.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numeric>
#include <vector>

#include "desktop/audio/sound_share_label.h"
#include "testing/no_alloc.h"

namespace hv::audio {
namespace {

TEST(SoundInputTest, QueueKeepsTheNewest200MsAndPushesAllocateNothing) {
  SoundInput input;
  std::vector<float> values(kSoundInputCapacity + 100);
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
  sound_input_mix_into(input, block);
  const std::vector<float> want = {0.7f, -0.1f, 0.9f, 0.5f, 0.5f, 0.5f};
  for (size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(block[i], want[i], 1e-6f) << i;
  EXPECT_FLOAT_EQ(input.peak.load(), 0.3f);

  sound_input_mix_into(input, block);  // dry: adds nothing, peak falls to 0
  EXPECT_EQ(input.peak.load(), 0.0f);
}

TEST(SoundInputTest, GainIsClampedToZeroToTwo) {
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
  for (size_t i = 0; i < loud.size(); ++i) loud[i] = (i % 2 ? -0.9f : 0.9f) * static_cast<float>(i % 7) / 6.0f;
  sound_share_push(a, loud);
  sound_share_push(b, loud);
  std::vector<float> block(kSoundBlock, 0.0f);
  sound_input_mix_into(a, block);
  sound_input_mix_into(b, block);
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

}  // namespace
}  // namespace hv::audio
