/*
 * Walks a fractional position through the source and blends the two values around it; the second
 * function only derives a step and hands over to the first.
 */
#include "desktop/audio/src/linear_resample.h"

#include <algorithm>
#include <cmath>

namespace hv::audio {

void linear_resample(double step, std::span<const float> source, std::span<float> out) noexcept {
  if (source.empty()) {
    // A device so slow that 20 ms hold no sample gives an empty block: play silence.
    std::fill(out.begin(), out.end(), 0.0f);
    return;
  }
  const size_t last = source.size() - 1;
  for (size_t i = 0; i < out.size(); ++i) {
    const double p = static_cast<double>(i) * step;
    const double fk = std::floor(p);
    const size_t k = fk <= 0 ? 0 : static_cast<size_t>(fk);
    // Each index is clamped by itself, so past the end a equals b and the last value is held.
    const float a = source[std::min(k, last)];
    const float b = source[std::min(k + 1, last)];
    out[i] = a + (b - a) * static_cast<float>(p - fk);
  }
}

void linear_resample_ends(std::span<const float> source, std::span<float> out) noexcept {
  // 4 values into 7 give a step of 3 / 6 = 0.5.
  const double step = out.size() > 1 && !source.empty()
                          ? static_cast<double>(source.size() - 1) / static_cast<double>(out.size() - 1)
                          : 0.0;
  linear_resample(step, source, out);
}

}  // namespace hv::audio
