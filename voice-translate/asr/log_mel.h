// The recognisers' front end: 16 kHz mono audio becomes 128-band log-mel
// features at 100 frames per second. The 512-point power spectrum and the mel
// filterbank are shared by the whole-utterance features (offline recogniser)
// and the streaming recogniser's frame-by-frame features. The filterbank and
// the transform plan are built once per process on first use; every function
// here is safe to call from any thread and never throws on any input. [any]
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <vector>

namespace hv::vt {

inline constexpr size_t kMelBands = 128;
inline constexpr size_t kFftLen = 512;
inline constexpr size_t kPowerBins = 257;
inline constexpr size_t kHopLen = 160;  // samples per feature frame (10 ms)
// Added before the logarithm: 2^-24, so a silent band is ln(2^-24).
inline constexpr double kLogFloor = 5.9604644775390625e-08;
inline constexpr float kPreEmphasis = 0.97f;

// 128 rows (bands) of 257 weights (FFT bins), Slaney mel scale and area
// normalisation from 0 to 8000 Hz. first/last give each row's non-zero bins.
struct MelFilterbank {
  std::vector<float> weights;  // band-major: weights[band * kPowerBins + bin]
  std::array<size_t, kMelBands> first{};
  std::array<size_t, kMelBands> last{};  // one past the last non-zero bin
  float at(size_t band, size_t bin) const { return weights[band * kPowerBins + bin]; }
};

// The shared filterbank; built on first use, kept until exit.
const MelFilterbank& mel_filterbank();

// re^2 + im^2 of bins 0..256 of the 512-point transform of `in`, computed in
// double precision.
void power_spectrum_512(std::span<const float, kFftLen> in, std::span<float, kPowerBins> out);

// Whole-utterance features, band-major: band b at frame t is
// features[b * num_frames + t]. Fewer than 160 samples give one frame of zeros
// with num_frames 0.
struct LogMelFeatures {
  std::vector<float> features;
  size_t num_frames = 0;
};

// Pre-emphasis, periodic Hann window of 400 centred in 512, power spectrum,
// log-mel bands, then per-band mean and deviation normalisation over the
// utterance.
LogMelFeatures log_mel_features(std::span<const float> samples);

// One streaming frame: `raw` holds the 512 pre-emphasised samples centred on
// the frame (zeros where none exist). Applies the streaming window (the
// symmetric Hann of 400, denominator 399) and writes the 128 log-mel bands
// without normalisation.
void mel_frame(std::span<const float, kFftLen> raw, std::span<float, kMelBands> out);

}  // namespace hv::vt
