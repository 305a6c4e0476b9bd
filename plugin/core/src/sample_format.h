// Sample conversions shared by the PCM and FLAC codecs.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

namespace hv::plugin {

inline constexpr int32_t kMax24 = 8388607;
inline constexpr int32_t kMin24 = -8388608;

// ×2^23 in double precision, rounded to nearest with ties to even, clamped to
// 24 bits; a non-finite product gives 0. Clamped first, the value is small
// enough that adding and taking away 1.5 × 2^52 rounds it as the default
// rounding mode does, inline, where nearbyint is a library call per sample.
inline int32_t floatTo24(float sample) {
  const double scaled = double(sample) * 8388608.0;
  if (!std::isfinite(scaled)) return 0;
  const double clamped = scaled >= kMax24 ? double(kMax24) : scaled <= kMin24 ? double(kMin24) : scaled;
  constexpr double kRoundingShift = 6755399441055744.0;
  return static_cast<int32_t>((clamped + kRoundingShift) - kRoundingShift);
}

// floatTo24 over a block, four samples at a time where SSE2 is there: the
// product ×2^23 is exact in single precision, so clamping it there and
// converting in the current rounding mode (ties to even by default, as
// nearbyint) gives the same integers.
void floatsTo24(const float* in, int32_t* out, size_t count);

}  // namespace hv::plugin
