// SSSE3 and AVX2 kernels: each 64-byte block is multiplied with PSHUFB
// lookups of the multiplier's nibble tables. Compiled for their instruction
// sets through target attributes and only called when the processor has them.
#include "desktop/fec/kernels.h"

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#define HV_SSSE3 __attribute__((target("ssse3")))
#define HV_AVX2 __attribute__((target("avx2")))

namespace hv::fec::detail {
namespace {

enum class Op { kMul, kFft, kIfft };

// The bytes after the last whole 64-byte block.
template <Op kOp>
void portable_tail(uint8_t* x, uint8_t* y, const MulTable& m, size_t len) {
  if (len == 0) return;
  if constexpr (kOp == Op::kMul) {
    portable_mul(x, y, m, len);
  } else if constexpr (kOp == Op::kFft) {
    portable_fft2(x, y, m, len);
  } else {
    portable_ifft2(x, y, m, len);
  }
}

// The SSSE3 and AVX2 loops below differ only in vector width; they stay
// apart because each must be compiled for its own instruction set.

// ---- SSSE3: a block is lo[0..16) lo[16..32) hi[0..16) hi[16..32).

struct Tables128 {
  __m128i lo[4], hi[4];
};

HV_SSSE3 inline Tables128 load128(const MulTable& m) {
  Tables128 t;
  for (int s = 0; s < 4; ++s) {
    t.lo[s] = _mm_load_si128(reinterpret_cast<const __m128i*>(m.lo[s]));
    t.hi[s] = _mm_load_si128(reinterpret_cast<const __m128i*>(m.hi[s]));
  }
  return t;
}

HV_SSSE3 inline void mul128(const Tables128& t, __m128i lo, __m128i hi, __m128i& p_lo, __m128i& p_hi) {
  const __m128i mask = _mm_set1_epi8(0x0f);
  const __m128i n0 = _mm_and_si128(lo, mask);
  const __m128i n1 = _mm_and_si128(_mm_srli_epi64(lo, 4), mask);
  const __m128i n2 = _mm_and_si128(hi, mask);
  const __m128i n3 = _mm_and_si128(_mm_srli_epi64(hi, 4), mask);
  p_lo = _mm_xor_si128(_mm_xor_si128(_mm_shuffle_epi8(t.lo[0], n0), _mm_shuffle_epi8(t.lo[1], n1)),
                       _mm_xor_si128(_mm_shuffle_epi8(t.lo[2], n2), _mm_shuffle_epi8(t.lo[3], n3)));
  p_hi = _mm_xor_si128(_mm_xor_si128(_mm_shuffle_epi8(t.hi[0], n0), _mm_shuffle_epi8(t.hi[1], n1)),
                       _mm_xor_si128(_mm_shuffle_epi8(t.hi[2], n2), _mm_shuffle_epi8(t.hi[3], n3)));
}

HV_SSSE3 inline __m128i ld(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
HV_SSSE3 inline void st(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

template <Op kOp>
HV_SSSE3 void run128(uint8_t* x, const uint8_t* y_in, const MulTable& m, size_t len) {
  uint8_t* y = const_cast<uint8_t*>(y_in);  // written only by the butterflies
  const Tables128 t = load128(m);
  size_t off = 0;
  for (; off + 64 <= len; off += 64) {
    for (size_t h = 0; h < 32; h += 16) {
      uint8_t* xl = x + off + h;
      uint8_t* yl = y + off + h;
      __m128i x_lo = ld(xl), x_hi = ld(xl + 32), y_lo = ld(yl), y_hi = ld(yl + 32), p_lo, p_hi;
      if constexpr (kOp == Op::kMul) {
        mul128(t, y_lo, y_hi, p_lo, p_hi);
        st(xl, p_lo);
        st(xl + 32, p_hi);
      } else if constexpr (kOp == Op::kFft) {
        mul128(t, y_lo, y_hi, p_lo, p_hi);
        x_lo = _mm_xor_si128(x_lo, p_lo);
        x_hi = _mm_xor_si128(x_hi, p_hi);
        st(xl, x_lo);
        st(xl + 32, x_hi);
        st(yl, _mm_xor_si128(y_lo, x_lo));
        st(yl + 32, _mm_xor_si128(y_hi, x_hi));
      } else {
        y_lo = _mm_xor_si128(y_lo, x_lo);
        y_hi = _mm_xor_si128(y_hi, x_hi);
        st(yl, y_lo);
        st(yl + 32, y_hi);
        mul128(t, y_lo, y_hi, p_lo, p_hi);
        st(xl, _mm_xor_si128(x_lo, p_lo));
        st(xl + 32, _mm_xor_si128(x_hi, p_hi));
      }
    }
  }
  portable_tail<kOp>(x + off, y + off, m, len - off);
}

HV_SSSE3 void xor128(uint8_t* x, const uint8_t* y, size_t len) {
  size_t i = 0;
  for (; i + 16 <= len; i += 16) st(x + i, _mm_xor_si128(ld(x + i), ld(y + i)));
  if (i < len) portable_xor(x + i, y + i, len - i);
}

HV_SSSE3 void mul_ssse3(uint8_t* x, const uint8_t* y, const MulTable& m, size_t len) { run128<Op::kMul>(x, y, m, len); }
HV_SSSE3 void fft2_ssse3(uint8_t* x, uint8_t* y, const MulTable& m, size_t len) { run128<Op::kFft>(x, y, m, len); }
HV_SSSE3 void ifft2_ssse3(uint8_t* x, uint8_t* y, const MulTable& m, size_t len) { run128<Op::kIfft>(x, y, m, len); }

// ---- AVX2: a block is lo[0..32) hi[0..32); the 16-entry tables sit in both lanes.

struct Tables256 {
  __m256i lo[4], hi[4];
};

HV_AVX2 inline Tables256 load256(const MulTable& m) {
  Tables256 t;
  for (int s = 0; s < 4; ++s) {
    t.lo[s] = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(m.lo[s])));
    t.hi[s] = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(m.hi[s])));
  }
  return t;
}

HV_AVX2 inline void mul256(const Tables256& t, __m256i lo, __m256i hi, __m256i& p_lo, __m256i& p_hi) {
  const __m256i mask = _mm256_set1_epi8(0x0f);
  const __m256i n0 = _mm256_and_si256(lo, mask);
  const __m256i n1 = _mm256_and_si256(_mm256_srli_epi64(lo, 4), mask);
  const __m256i n2 = _mm256_and_si256(hi, mask);
  const __m256i n3 = _mm256_and_si256(_mm256_srli_epi64(hi, 4), mask);
  p_lo = _mm256_xor_si256(_mm256_xor_si256(_mm256_shuffle_epi8(t.lo[0], n0), _mm256_shuffle_epi8(t.lo[1], n1)),
                          _mm256_xor_si256(_mm256_shuffle_epi8(t.lo[2], n2), _mm256_shuffle_epi8(t.lo[3], n3)));
  p_hi = _mm256_xor_si256(_mm256_xor_si256(_mm256_shuffle_epi8(t.hi[0], n0), _mm256_shuffle_epi8(t.hi[1], n1)),
                          _mm256_xor_si256(_mm256_shuffle_epi8(t.hi[2], n2), _mm256_shuffle_epi8(t.hi[3], n3)));
}

HV_AVX2 inline __m256i ld256(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
HV_AVX2 inline void st256(uint8_t* p, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }

template <Op kOp>
HV_AVX2 void run256(uint8_t* x, const uint8_t* y_in, const MulTable& m, size_t len) {
  uint8_t* y = const_cast<uint8_t*>(y_in);  // written only by the butterflies
  const Tables256 t = load256(m);
  size_t off = 0;
  for (; off + 64 <= len; off += 64) {
    uint8_t* xb = x + off;
    uint8_t* yb = y + off;
    __m256i x_lo = ld256(xb), x_hi = ld256(xb + 32), y_lo = ld256(yb), y_hi = ld256(yb + 32), p_lo, p_hi;
    if constexpr (kOp == Op::kMul) {
      mul256(t, y_lo, y_hi, p_lo, p_hi);
      st256(xb, p_lo);
      st256(xb + 32, p_hi);
    } else if constexpr (kOp == Op::kFft) {
      mul256(t, y_lo, y_hi, p_lo, p_hi);
      x_lo = _mm256_xor_si256(x_lo, p_lo);
      x_hi = _mm256_xor_si256(x_hi, p_hi);
      st256(xb, x_lo);
      st256(xb + 32, x_hi);
      st256(yb, _mm256_xor_si256(y_lo, x_lo));
      st256(yb + 32, _mm256_xor_si256(y_hi, x_hi));
    } else {
      y_lo = _mm256_xor_si256(y_lo, x_lo);
      y_hi = _mm256_xor_si256(y_hi, x_hi);
      st256(yb, y_lo);
      st256(yb + 32, y_hi);
      mul256(t, y_lo, y_hi, p_lo, p_hi);
      st256(xb, _mm256_xor_si256(x_lo, p_lo));
      st256(xb + 32, _mm256_xor_si256(x_hi, p_hi));
    }
  }
  portable_tail<kOp>(x + off, y + off, m, len - off);
}

HV_AVX2 void xor256(uint8_t* x, const uint8_t* y, size_t len) {
  size_t i = 0;
  for (; i + 32 <= len; i += 32) st256(x + i, _mm256_xor_si256(ld256(x + i), ld256(y + i)));
  if (i < len) portable_xor(x + i, y + i, len - i);
}

HV_AVX2 void mul_avx2(uint8_t* x, const uint8_t* y, const MulTable& m, size_t len) { run256<Op::kMul>(x, y, m, len); }
HV_AVX2 void fft2_avx2(uint8_t* x, uint8_t* y, const MulTable& m, size_t len) { run256<Op::kFft>(x, y, m, len); }
HV_AVX2 void ifft2_avx2(uint8_t* x, uint8_t* y, const MulTable& m, size_t len) { run256<Op::kIfft>(x, y, m, len); }

}  // namespace

const Kernels* ssse3_kernels() {
  static const Kernels k{"ssse3", xor128, mul_ssse3, fft2_ssse3, ifft2_ssse3};
  return __builtin_cpu_supports("ssse3") ? &k : nullptr;
}

const Kernels* avx2_kernels() {
  static const Kernels k{"avx2", xor256, mul_avx2, fft2_avx2, ifft2_avx2};
  return __builtin_cpu_supports("avx2") ? &k : nullptr;
}

}  // namespace hv::fec::detail

#else

namespace hv::fec::detail {
const Kernels* ssse3_kernels() { return nullptr; }
const Kernels* avx2_kernels() { return nullptr; }
}  // namespace hv::fec::detail

#endif
