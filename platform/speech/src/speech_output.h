// The two pure steps between a synthesizer's output and the mix: WAV
// decoding, and resampling to 48 kHz with the level limit. [any]
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/bytes.h"

namespace hv::video {

struct MonoSamples {
  std::vector<float> samples;
  uint32_t sample_rate = 0;
  bool operator==(const MonoSamples&) const = default;
};

// The samples of a RIFF/WAVE file of 16-bit integer or 32-bit float samples,
// channels averaged into one; none for any other file.
std::optional<MonoSamples> wav_decode_mono(ByteSpan bytes);

// `samples` at `sample_rate` linearly interpolated to 48 kHz and, when the
// peak is above 0.5, scaled down to a peak of 0.5. Empty for a rate of 0.
std::vector<float> resample_to_48k(std::span<const float> samples, uint32_t sample_rate);

}  // namespace hv::video
