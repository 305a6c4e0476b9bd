// The power of a 48 kHz signal at one frequency (Goertzel), per sample, for
// tests that tell which member's voice an output carries.
#pragma once

#include <cmath>
#include <vector>

namespace hv::testing {

inline double tone_power(const std::vector<float>& samples, double hz) {
  const double w = 2 * M_PI * hz / 48000.0, coeff = 2 * std::cos(w);
  double s1 = 0, s2 = 0;
  for (float x : samples) {
    const double s0 = x + coeff * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  const double n = static_cast<double>(samples.size());
  return samples.empty() ? 0 : (s1 * s1 + s2 * s2 - coeff * s1 * s2) / (n * n);
}

}  // namespace hv::testing
