// Sample conversions shared by the PCM and FLAC codecs.
#pragma once

#include <cmath>
#include <cstdint>

namespace hv::plugin {

inline constexpr int32_t kMax24 = 8388607;
inline constexpr int32_t kMin24 = -8388608;

// ×2^23 in double precision, rounded to nearest with ties to even, clamped to
// 24 bits; a non-finite product gives 0.
inline int32_t floatTo24(float sample) {
  const double scaled = double(sample) * 8388608.0;
  if (!std::isfinite(scaled)) return 0;
  const double rounded = std::nearbyint(scaled);  // the default rounding mode: ties to even
  if (rounded >= kMax24) return kMax24;
  if (rounded <= kMin24) return kMin24;
  return static_cast<int32_t>(rounded);
}

}  // namespace hv::plugin
