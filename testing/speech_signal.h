// A vowel-like test signal at 48 kHz: two partials (180 and 720 Hz, or a
// base and four times it) under a 3 Hz envelope, which the voice path's
// noise suppressor keeps as speech.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace hv::testing {

// Sample number `n`.
inline float speech_sample(uint64_t n, float base_hz = 180.0f) {
  const float t = static_cast<float>(n) / 48000.0f;
  const float env = 0.5f + 0.5f * std::sin(2.0f * 3.14159265f * 3.0f * t);
  return env * (0.3f * std::sin(2.0f * 3.14159265f * base_hz * t) +
                0.15f * std::sin(2.0f * 3.14159265f * 4.0f * base_hz * t));
}

// Block number `block` of `N` samples.
template <size_t N>
std::array<float, N> speech_block(uint64_t block) {
  std::array<float, N> x;
  for (size_t i = 0; i < N; ++i) x[i] = speech_sample(block * N + i);
  return x;
}

}  // namespace hv::testing
