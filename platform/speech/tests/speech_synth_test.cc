/*
 * Checks that speech rates are held between 0.5 and 2.0, with NaN read as 1, and that voice
 * prefixes are case-sensitive and fall back to English.
 */
#include "platform/speech/speech_synth.h"

#include <gtest/gtest.h>

#include <cmath>

namespace hv::video {
namespace {

TEST(SpeechRateTest, ClampsAndPicksTheVoice) {
  const struct { float rate; float want; } kCases[] = {{0.2f, 0.5f}, {3.0f, 2.0f}, {1.25f, 1.25f}, {NAN, 1.0f}};
  for (const auto& c : kCases) EXPECT_EQ(tts_clamp_rate(c.rate), c.want) << c.rate;
  EXPECT_EQ(tts_voice_prefix("ru"), "ru");
  EXPECT_EQ(tts_voice_prefix("RU"), "en");
  EXPECT_EQ(tts_voice_prefix("de"), "en");
}

}  // namespace
}  // namespace hv::video
