/*
 * Converts floats to 24-bit integers, four at a time with SSE2 and through floatTo24 for the rest,
 * which is the whole array where SSE2 is absent. Both paths must agree bit for bit.
 */
#include "plugin/core/src/sample_format.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace hv::plugin {

void floatsTo24(const float* in, int32_t* out, size_t count) {
  size_t i = 0;
#if defined(__SSE2__)
  const __m128 scale = _mm_set1_ps(8388608.0f);
  const __m128 top = _mm_set1_ps(float(kMax24));
  const __m128 bottom = _mm_set1_ps(float(kMin24));
  const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
  const __m128 infinity = _mm_set1_ps(__builtin_inff());
  for (; i + 4 <= count; i += 4) {
    const __m128 x = _mm_loadu_ps(in + i);
    // Tests the input, not the product: 3.4e38 times 2^23 overflows to infinity in single
    // precision but must still clamp to 8388607, as it does in double.
    const __m128 finite = _mm_cmplt_ps(_mm_and_ps(x, magnitude), infinity);  // false for NaN too
    // Clamping has to come before the conversion, which turns any value beyond int32 into
    // INT32_MIN.
    const __m128 clamped = _mm_max_ps(_mm_min_ps(_mm_mul_ps(x, scale), top), bottom);
    const __m128i rounded = _mm_cvtps_epi32(clamped);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_and_si128(rounded, _mm_castps_si128(finite)));
  }
#endif
  for (; i < count; ++i) out[i] = floatTo24(in[i]);
}

}  // namespace hv::plugin
