// Reading and writing WAV recordings as interleaved floats (full scale 1.0),
// for the null audio back end's inputs and outputs. Backed by libsndfile.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"

namespace hv::platform {

struct WavAudio {
  uint32_t sample_rate = 0;
  uint16_t channels = 0;
  std::vector<float> samples;  // interleaved, frames * channels values
};

// Reads a whole file; fails with a short text ("wav: cannot open ...").
Result<WavAudio, std::string> wav_read(const std::string& path);
// Writes 16-bit PCM; fails with a short text.
Status<std::string> wav_write(const std::string& path, uint32_t sample_rate, uint16_t channels,
                              std::span<const float> samples);

}  // namespace hv::platform
