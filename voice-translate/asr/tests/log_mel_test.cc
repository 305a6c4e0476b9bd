/*
 * Checks the log-mel front end against a Python reference run as a separate process and against
 * values that can be worked out by hand. The reference tests make audio with test_audio, pass it
 * through files in run_reference and compare element by element within 1e-4, once for a whole
 * utterance and once for frames cut as a stream would cut them. The remaining tests pin frame
 * counts, normalisation, filter edges and the power spectrum without the script.
 */
#include "voice-translate/asr/log_mel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <numbers>
#include <string>

#include "testing/temp_dir.h"

namespace hv::vt {
namespace {

// Speech-like test audio: two tones, a sweep and seeded noise.
std::vector<float> test_audio(size_t n) {
  std::vector<float> x(n);
  uint32_t seed = 12345;
  for (size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / 16000.0;
    // Unsigned arithmetic wraps at 2^32, so the fixed seed gives the same noise in each run; its
    // top 24 bits are scaled to [-0.025, 0.025).
    seed = seed * 1664525u + 1013904223u;
    const double noise = (static_cast<double>(seed >> 8) / 16777216.0 - 0.5) * 0.05;
    // The sweep's phase grows with t squared, so its frequency is 200 + 6000 t Hz: about 7,616 Hz
    // at the end of 19,777 samples, still below the 8,000 Hz limit of 16 kHz audio.
    x[i] = static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * 440 * t) +
                              0.2 * std::sin(2 * std::numbers::pi * (200 + 3000 * t) * t) + noise);
  }
  return x;
}

std::vector<float> run_reference(const std::vector<float>& in, const char* mode) {
  testing::TempDir dir;
  const auto in_path = dir.path() / "in.f32", out_path = dir.path() / "out.f32";
  // The unnamed stream closes at the end of this statement, so the samples are written out before
  // the script opens the file.
  std::ofstream(in_path, std::ios::binary)
      .write(reinterpret_cast<const char*>(in.data()), static_cast<std::streamsize>(in.size() * sizeof(float)));
  const std::string cmd = std::string(HV_PYTHON3) + " " + HV_LOG_MEL_REFERENCE + " " + in_path.string() + " " +
                          out_path.string() + " " + mode;
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  std::ifstream f(out_path, std::ios::binary | std::ios::ate);
  std::vector<float> out(static_cast<size_t>(f.tellg()) / sizeof(float));
  f.seekg(0);
  f.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(out.size() * sizeof(float)));
  return out;
}

TEST(LogMelTest, MatchesIndependentReference) {
  const std::vector<float> x = test_audio(19'777);  // not a whole number of hops
  const LogMelFeatures got = log_mel_features(x);
  ASSERT_EQ(got.num_frames, 123u);
  const std::vector<float> want = run_reference(x, "utterance");
  ASSERT_EQ(want.size(), got.features.size());
  for (size_t i = 0; i < want.size(); ++i) ASSERT_NEAR(got.features[i], want[i], 1e-4) << "element " << i;
}

TEST(LogMelTest, StreamingFramesMatchIndependentReference) {
  const std::vector<float> y = test_audio(5'000);
  const std::vector<float> want = run_reference(y, "stream");
  // Counts the frames whose right half has fully arrived: (5000 - 256) / 160 + 1 = 30, the last
  // one ending at sample 4,895.
  const size_t num_frames = (y.size() - 256) / kHopLen + 1;
  ASSERT_EQ(want.size(), num_frames * kMelBands);
  for (size_t k = 0; k < num_frames; ++k) {
    std::array<float, kFftLen> raw{};
    for (size_t j = 0; j < kFftLen; ++j) {
      // Signed, because the first frames reach back before the audio: frame 0 starts at -256 and
      // frame 1 at -96, and those places stay zero.
      const int64_t i = static_cast<int64_t>(k * kHopLen + j) - 256;
      if (i >= 0 && i < static_cast<int64_t>(y.size())) raw[j] = y[static_cast<size_t>(i)];
    }
    std::array<float, kMelBands> bands;
    mel_frame(raw, bands);
    for (size_t b = 0; b < kMelBands; ++b) ASSERT_NEAR(bands[b], want[k * kMelBands + b], 1e-4) << k << "/" << b;
  }
}

TEST(LogMelTest, FrameCountIsWholeHops) {
  const struct { size_t samples, frames; } kCases[] = {{0, 0}, {159, 0}, {160, 1}, {1'599, 9}, {1'600, 10}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.samples);
    const LogMelFeatures f = log_mel_features(test_audio(c.samples));
    EXPECT_EQ(f.num_frames, c.frames);
    // Audio shorter than one hop reports no frames but still carries one frame's worth of zeros.
    EXPECT_EQ(f.features.size(), kMelBands * std::max<size_t>(c.frames, 1));
    if (c.frames == 0) {
      EXPECT_EQ(f.features, std::vector<float>(kMelBands, 0.0f));
    }
  }
}

TEST(LogMelTest, SilenceAndSingleFrameNormaliseToZero) {
  for (const std::vector<float>& x : {std::vector<float>(3'200, 0.0f), test_audio(160)}) {
    const LogMelFeatures f = log_mel_features(x);
    for (float v : f.features) ASSERT_NEAR(v, 0.0f, 1e-6);
  }
  std::array<float, kFftLen> silent{};
  std::array<float, kMelBands> bands;
  // mel_frame does not normalise, so silence shows the floor itself here instead of zero.
  mel_frame(silent, bands);
  for (float v : bands) EXPECT_FLOAT_EQ(v, static_cast<float>(std::log(kLogFloor)));
}

TEST(LogMelTest, FilterbankSpansZeroToNyquist) {
  const MelFilterbank& fb = mel_filterbank();
  for (size_t b = 0; b < kMelBands; ++b) {
    EXPECT_EQ(fb.at(b, 0), 0.0f);
    EXPECT_EQ(fb.at(b, kPowerBins - 1), 0.0f);
    EXPECT_LT(fb.first[b], fb.last[b]) << "band " << b << " is empty";
  }
  EXPECT_EQ(fb.first[0], 1u);               // rises from 0 Hz
  EXPECT_EQ(fb.last[kMelBands - 1], 256u);  // falls to zero at 8000 Hz
  EXPECT_EQ(&fb, &mel_filterbank());
}

TEST(LogMelTest, PowerSpectrumOfKnownSignals) {
  std::array<float, kFftLen> impulse{};
  impulse[0] = 1.0f;
  std::array<float, kPowerBins> p;
  power_spectrum_512(impulse, p);
  for (float v : p) EXPECT_FLOAT_EQ(v, 1.0f);

  std::array<float, kFftLen> tone;
  for (size_t i = 0; i < kFftLen; ++i) tone[i] = static_cast<float>(std::cos(2 * std::numbers::pi * 8 * i / 512.0));
  power_spectrum_512(tone, p);
  // Eight whole periods put all energy in bin 8, with magnitude 512 / 2 = 256 and power 256
  // squared = 65,536. Floats near that value are further apart than 1e-3, so bin 8 has to be
  // exact.
  for (size_t k = 0; k < kPowerBins; ++k) EXPECT_NEAR(p[k], k == 8 ? 65'536.0f : 0.0f, 1e-3) << k;
}

}  // namespace
}  // namespace hv::vt
