// Adding a run of samples into a mix while finding the run's peak: the
// inputs' pulls of the share and the program mix. Vectorised with SSE2 where
// the build has it; the result is the same as the plain loop's to the bit
// (a product and a sum per value, and max keeps its second operand when the
// first is not a number, as the plain comparison does). [any]
#pragma once

#include <cmath>
#include <cstddef>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace hv::audio {

// out[i] += in[i] * gain for i < n; returns the largest |in[i]| and `peak`,
// not-a-number values passed over.
inline float mix_add_peak(float* out, const float* in, size_t n, float gain, float peak) noexcept {
  size_t i = 0;
#if defined(__SSE2__)
  const __m128 g = _mm_set1_ps(gain);
  const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
  __m128 p0 = _mm_set1_ps(peak);
  __m128 p1 = p0;
  for (; i + 8 <= n; i += 8) {
    const __m128 a = _mm_loadu_ps(in + i);
    const __m128 b = _mm_loadu_ps(in + i + 4);
    _mm_storeu_ps(out + i, _mm_add_ps(_mm_loadu_ps(out + i), _mm_mul_ps(a, g)));
    _mm_storeu_ps(out + i + 4, _mm_add_ps(_mm_loadu_ps(out + i + 4), _mm_mul_ps(b, g)));
    p0 = _mm_max_ps(_mm_and_ps(a, magnitude), p0);
    p1 = _mm_max_ps(_mm_and_ps(b, magnitude), p1);
  }
  alignas(16) float lanes[4];
  _mm_store_ps(lanes, _mm_max_ps(p0, p1));
  for (float lane : lanes) peak = lane > peak ? lane : peak;
#endif
  for (; i < n; ++i) {
    out[i] += in[i] * gain;
    const float a = std::fabs(in[i]);
    peak = a > peak ? a : peak;
  }
  return peak;
}

}  // namespace hv::audio
