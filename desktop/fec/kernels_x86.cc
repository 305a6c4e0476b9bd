// SSSE3 and AVX2 kernels: each 64-byte block is multiplied with PSHUFB
// lookups of the multiplier's nibble tables. Compiled for their instruction
// sets and only called when the processor has them. The SSSE3 set, for old
// processors, finishes a tail with the portable code.
#include "desktop/fec/src/kernels.h"

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#include <cstring>
#include <utility>

#define HV_SSSE3 __attribute__((target("ssse3")))

namespace hv::fec::detail {
namespace {

enum class X86Op { kMul, kFft, kIfft };

// The bytes after the last whole 64-byte block.
template <X86Op kOp>
void portable_tail(uint8_t* x, uint8_t* y, const MulTable& m, size_t len) {
  // Shards that are a multiple of 64 bytes end here, without the portable code's set-up.
  if (len == 0) return;
  if constexpr (kOp == X86Op::kMul) {
    portable_mul(x, y, m, len);
  } else if constexpr (kOp == X86Op::kFft) {
    portable_fft2(x, y, m, len);
  } else {
    portable_ifft2(x, y, m, len);
  }
}

// ---- SSSE3: a block is lo[0..16) lo[16..32) hi[0..16) hi[16..32).

struct Tables128 {
  // Entry s holds the sixteen products of nibble s of a symbol, low bytes in lo and high bytes in
  // hi, each filling one register as a PSHUFB table.
  __m128i lo[4], hi[4];
};

HV_SSSE3 inline Tables128 load128(const MulTable& m) {
  Tables128 t;
  for (int s = 0; s < 4; ++s) {
    // The aligned load relies on the alignas(16) of MulTable's arrays; without it this could
    // fault.
    t.lo[s] = _mm_load_si128(reinterpret_cast<const __m128i*>(m.lo[s]));
    t.hi[s] = _mm_load_si128(reinterpret_cast<const __m128i*>(m.hi[s]));
  }
  return t;
}

// Multiplies 16 symbols, given as their low and high bytes. The product is linear over XOR, so it
// is the XOR of one lookup per nibble: symbol 0x1234 has lo 0x34 and hi 0x12, hence n0 = 4, n1 =
// 3, n2 = 2 and n3 = 1.
HV_SSSE3 inline void mul128(const Tables128& t, __m128i lo, __m128i hi, __m128i& p_lo, __m128i& p_hi) {
  const __m128i mask = _mm_set1_epi8(0x0f);
  const __m128i n0 = _mm_and_si128(lo, mask);
  // There is no per-byte shift, so the 64-bit shift pulls in bits of the neighbouring byte. The
  // mask removes them; a stray top bit would make PSHUFB return zero.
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

template <X86Op kOp>
HV_SSSE3 void run128(uint8_t* x, const uint8_t* y_in, const MulTable& m, size_t len) {
  // For kMul y must stay unwritten, since the caller passed it as const; that branch stores
  // through x alone.
  uint8_t* y = const_cast<uint8_t*>(y_in);  // written only by the butterflies
  const Tables128 t = load128(m);
  size_t off = 0;
  // A length of 200 gives three blocks here and leaves 8 bytes, 4 symbols, for the tail.
  for (; off + 64 <= len; off += 64) {
    // Each pass takes 16 of the block's 32 symbols; their high bytes lie 32 bytes after their low
    // bytes.
    for (size_t h = 0; h < 32; h += 16) {
      uint8_t* xl = x + off + h;
      uint8_t* yl = y + off + h;
      __m128i x_lo = ld(xl), x_hi = ld(xl + 32), y_lo = ld(yl), y_hi = ld(yl + 32), p_lo, p_hi;
      if constexpr (kOp == X86Op::kMul) {
        mul128(t, y_lo, y_hi, p_lo, p_hi);
        st(xl, p_lo);
        st(xl + 32, p_hi);
      } else if constexpr (kOp == X86Op::kFft) {
        mul128(t, y_lo, y_hi, p_lo, p_hi);
        x_lo = _mm_xor_si128(x_lo, p_lo);
        x_hi = _mm_xor_si128(x_hi, p_hi);
        st(xl, x_lo);
        st(xl + 32, x_hi);
        // y takes in the x just computed, not the one loaded, as the forward butterfly requires.
        st(yl, _mm_xor_si128(y_lo, x_lo));
        st(yl + 32, _mm_xor_si128(y_hi, x_hi));
      } else {
        // Undoes the forward butterfly by running its steps backwards: y is restored first,
        // because the product that is then removed from x must be taken from the restored y.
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
  // The tail packs its high bytes directly after its own low bytes, not 32 bytes on, so the loop
  // above cannot read it.
  portable_tail<kOp>(x + off, y + off, m, len - off);
}

// XOR does not depend on how symbols are laid out, so this steps by 16 bytes straight through
// block boundaries and leaves at most 15 bytes to the portable form.
HV_SSSE3 void xor128(uint8_t* x, const uint8_t* y, size_t len) {
  size_t i = 0;
  for (; i + 16 <= len; i += 16) st(x + i, _mm_xor_si128(ld(x + i), ld(y + i)));
  if (i < len) portable_xor(x + i, y + i, len - i);
}

HV_SSSE3 void mul_ssse3(uint8_t* x, const uint8_t* y, const MulTable& m, size_t len) { run128<X86Op::kMul>(x, y, m, len); }
HV_SSSE3 void fft2_ssse3(uint8_t* x, uint8_t* y, const MulTable& m, size_t len) { run128<X86Op::kFft>(x, y, m, len); }
HV_SSSE3 void ifft2_ssse3(uint8_t* x, uint8_t* y, const MulTable& m, size_t len) { run128<X86Op::kIfft>(x, y, m, len); }

}  // namespace

const Kernels* ssse3_kernels() {
  static const Kernels k{"ssse3",
                         xor128,
                         mul_ssse3,
                         fft2_ssse3,
                         ifft2_ssse3,
                         fft4_by_pairs<fft2_ssse3, xor128>,
                         ifft4_by_pairs<ifft2_ssse3, xor128>,
                         ifft4_from_by_loads<mul_ssse3, ifft4_by_pairs<ifft2_ssse3, xor128>>,
                         ifft4_from_add_by_parts<mul_ssse3, ifft4_by_pairs<ifft2_ssse3, xor128>, xor128>,
                         derive16_by_xors<xor128>};
  // Filling the table only takes function addresses, so it can happen on a processor without
  // SSSE3; the null result keeps callers from reaching them.
  return __builtin_cpu_supports("ssse3") ? &k : nullptr;
}

}  // namespace hv::fec::detail

// ---- AVX2: a block is lo[0..32) hi[0..32); the 16-entry tables sit in both lanes.

#define HV_ISA_REGION "avx2"
#include "desktop/fec/src/isa_region_begin.h"

#include "desktop/fec/src/simd_kernels.h"

namespace hv::fec::detail {
namespace {

struct Avx2 : Blocks256 {
  struct Table {
    __m256i lo[4], hi[4];
  };

  static Table table(const MulTable& m) {
    Table t;
    for (int s = 0; s < 4; ++s) {
      // The AVX2 byte shuffle looks up within each 128-bit lane separately, so both lanes need
      // their own copy of the 16 entries.
      t.lo[s] = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(m.lo[s])));
      t.hi[s] = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(m.hi[s])));
    }
    return t;
  }

  // The same four nibble lookups as mul128, over all 32 symbols of a block at once.
  static Block mul(const Table& t, const Block& b) {
    const __m256i mask = _mm256_set1_epi8(0x0f);
    const __m256i n0 = _mm256_and_si256(b.lo, mask);
    const __m256i n1 = _mm256_and_si256(_mm256_srli_epi64(b.lo, 4), mask);
    const __m256i n2 = _mm256_and_si256(b.hi, mask);
    const __m256i n3 = _mm256_and_si256(_mm256_srli_epi64(b.hi, 4), mask);
    return {_mm256_xor_si256(_mm256_xor_si256(_mm256_shuffle_epi8(t.lo[0], n0), _mm256_shuffle_epi8(t.lo[1], n1)),
                             _mm256_xor_si256(_mm256_shuffle_epi8(t.lo[2], n2), _mm256_shuffle_epi8(t.lo[3], n3))),
            _mm256_xor_si256(_mm256_xor_si256(_mm256_shuffle_epi8(t.hi[0], n0), _mm256_shuffle_epi8(t.hi[1], n1)),
                             _mm256_xor_si256(_mm256_shuffle_epi8(t.hi[2], n2), _mm256_shuffle_epi8(t.hi[3], n3)))};
  }
};

// Compiled for the region's instruction sets: called only once the
// processor is known to have them.
const Kernels& avx2_set() {
  static const Kernels k = SimdKernels<Avx2>::make("avx2");
  return k;
}

}  // namespace
}  // namespace hv::fec::detail

#include "desktop/fec/src/isa_region_end.h"

namespace hv::fec::detail {

// Sits outside the AVX2 region so that the check itself can run on any x86 processor. avx2_set is
// entered only after the check succeeds, since even building its table is code compiled for AVX2.
const Kernels* avx2_kernels() {
  return __builtin_cpu_supports("avx2") ? &avx2_set() : nullptr;
}

}  // namespace hv::fec::detail

#endif  // x86
