// A vowel-like test signal at 48 kHz: two partials (180 and 720 Hz, or a
// base and four times it) under a 3 Hz envelope, which the voice path's
// noise suppressor keeps as speech.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>

namespace hv::testing {

// Sample number `n`. The phases are taken in whole cycles in double and
// wrapped before the sine: a float time in seconds steps by several samples
// after ten minutes and a float phase by a quarter cycle, which turns a long
// run's tones into noise.
inline float speech_sample(uint64_t n, float base_hz = 180.0f) {
  const double t = static_cast<double>(n) / 48000.0;
  const auto sine = [t](double hz) {
    const double cycles = hz * t;
    return std::sin(2.0 * std::numbers::pi * (cycles - std::floor(cycles)));
  };
  const double env = 0.5 + 0.5 * sine(3.0);
  return static_cast<float>(env * (0.3 * sine(base_hz) + 0.15 * sine(4.0 * base_hz)));
}

// Block number `block` of `N` samples.
template <size_t N>
std::array<float, N> speech_block(uint64_t block) {
  std::array<float, N> x;
  for (size_t i = 0; i < N; ++i) x[i] = speech_sample(block * N + i);
  return x;
}

}  // namespace hv::testing
