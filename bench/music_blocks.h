// Ten seconds of a steady two-voice tone as 20 ms stereo blocks, the input
// the send-side benchmarks encode.
#pragma once

#include <cmath>
#include <cstddef>
#include <vector>

namespace hv::bench {

inline constexpr size_t kMusicBlocks = 500;
inline constexpr size_t kMusicBlockValues = 1920;  // 960 stereo frames

inline const std::vector<std::vector<float>>& music_blocks() {
  static const std::vector<std::vector<float>> blocks = [] {
    std::vector<std::vector<float>> out(kMusicBlocks, std::vector<float>(kMusicBlockValues));
    for (size_t i = 0; i < kMusicBlocks; ++i) {
      for (size_t f = 0; f < kMusicBlockValues / 2; ++f) {
        const float t = static_cast<float>(i * 960 + f) / 48000.0f;
        out[i][2 * f] = 0.3f * std::sin(2 * 3.14159265f * 220.0f * t) + 0.1f * std::sin(2 * 3.14159265f * 3520.0f * t);
        out[i][2 * f + 1] = 0.3f * std::sin(2 * 3.14159265f * 330.0f * t);
      }
    }
    return out;
  }();
  return blocks;
}

}  // namespace hv::bench
