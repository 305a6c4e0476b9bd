// Linear resampling of short mono blocks (the voice cycle's 20 ms blocks).
#pragma once

#include <span>

namespace hv::audio {

// Fills `out` with values taken at positions i * step of `source`, linearly
// interpolated between neighbours, the index clamped to the last value. An
// empty source gives zeros. [any] Never allocates.
void linear_resample(double step, std::span<const float> source, std::span<float> out) noexcept;

// Resamples so that the first and last values of `source` are kept: step =
// (source length - 1) / (out length - 1); a single output takes source[0].
void linear_resample_ends(std::span<const float> source, std::span<float> out) noexcept;

}  // namespace hv::audio
