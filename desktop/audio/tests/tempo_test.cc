/*
 * Feeds synthetic clicks to an onset envelope and checks the tempo, confidence and beat position
 * estimated from it. The envelope takes interleaved stereo blocks at 48 kHz and gains one 5 ms hop
 * per 240 frames, so a 20 ms block adds four hops.
 */
#include "desktop/audio/src/tempo.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "testing/alloc/no_alloc.h"

namespace hv::audio {
namespace {

// Feeds `seconds` of a click every `beat_frames` (a 5 ms burst of a 2 kHz
// tone), in 20 ms blocks.
void feed_clicks(OnsetEnvelope& env, double seconds, size_t beat_frames, float level = 0.8f) {
  std::vector<float> block(1920);
  const size_t total = static_cast<size_t>(seconds * 48000);
  for (size_t start = 0; start < total; start += 960) {
    for (size_t f = 0; f < 960; ++f) {
      const size_t n = start + f;
      // n counts from zero in each call, so a second call starts with a fresh click instead of
      // continuing the earlier beat.
      const float x = n % beat_frames < 240 ? level * std::sin(2 * 3.14159265f * 2000.0f * n / 48000.0f) : 0.0f;
      block[2 * f] = block[2 * f + 1] = x;
    }
    onset_envelope_push(env, block);
  }
}

TEST(TempoTest, FindsA120BpmClick) {
  OnsetEnvelope env;
  feed_clicks(env, 12.01, 24000);
  const auto t = tempo_estimate(env);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->bpm, 120.0);
  EXPECT_GT(t->confidence, 0.95f);
  // Within one beat period (plus the unfinished hop) of the last click.
  EXPECT_GE(t->since_beat_ms, 5.0);
  EXPECT_LE(t->since_beat_ms, 100 * 5.0 + 5.0);
  EXPECT_EQ(env.size, kOnsetHistory);
}

TEST(TempoTest, FindsOtherTempos) {
  for (double bpm : {90.0, 150.0}) {
    SCOPED_TRACE(bpm);
    OnsetEnvelope env;
    // 90 BPM gives 32000 frames per beat and 150 BPM gives 19200.
    feed_clicks(env, 12, static_cast<size_t>(48000 * 60 / bpm));
    const auto t = tempo_estimate(env);
    ASSERT_TRUE(t);
    EXPECT_NEAR(t->bpm, bpm, 0.5);
    EXPECT_GE(t->confidence, kTempoDetectedConfidence);
  }
}

TEST(TempoTest, NoEstimateForSilenceOrUnderSixSeconds) {
  OnsetEnvelope silent;
  std::vector<float> zeros(1920, 0.0f);
  // 700 blocks are 14 s, so the refusal comes from the silence and not from a short history.
  for (int i = 0; i < 700; ++i) onset_envelope_push(silent, zeros);
  EXPECT_FALSE(tempo_estimate(silent));

  OnsetEnvelope young;
  feed_clicks(young, 5.98, 24000);  // 1196 hops
  EXPECT_LT(young.size, 1200u);
  EXPECT_FALSE(tempo_estimate(young));
  // One more block adds four hops, 1196 + 4 = 1200, which is just enough for an estimate.
  feed_clicks(young, 0.02, 24000);
  EXPECT_TRUE(tempo_estimate(young));
}

TEST(TempoTest, PushDoesNotAllocate) {
  OnsetEnvelope env;
  std::vector<float> block(1920, 0.25f);
  testing::NoAllocScope guard;
  for (int i = 0; i < 1000; ++i) onset_envelope_push(env, block);
  EXPECT_EQ(guard.count(), 0u);
}

}  // namespace
}  // namespace hv::audio
