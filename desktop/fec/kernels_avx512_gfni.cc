// The AVX-512 kernel set with GFNI: one register holds a whole block, the
// 32 low bytes in its lower half and the 32 high bytes in its upper half. A
// product is two affine bit-matrix products, one of the block and one of the
// block with its halves swapped, whose matrices differ between the halves.
// A tail is read and written with byte masks.
#include "desktop/fec/src/kernels.h"

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#include <cstring>
#include <utility>

#define HV_ISA_REGION "avx512f,avx512bw,avx512vl,gfni"
#include "desktop/fec/src/isa_region_begin.h"

#include "desktop/fec/src/simd_kernels.h"

namespace hv::fec::detail {
namespace {

struct Avx512Gfni {
  struct Block {
    __m512i v;
  };
  // same: low from low below, high from high above; swapped: low from high
  // below, high from low above.
  struct Table {
    __m512i same, swapped;
  };

  // The masked forms throughout: GCC 12's plain ones read an undefined
  // register and trip its uninitialised-use warnings.
  static __m512i halves(uint64_t below, uint64_t above) {
    return _mm512_mask_blend_epi64(0xF0, _mm512_set1_epi64(static_cast<long long>(below)),
                                   _mm512_set1_epi64(static_cast<long long>(above)));
  }
  static __m512i swap_halves(__m512i v) { return _mm512_mask_shuffle_i64x2(v, 0xFF, v, v, 0x4E); }

  static Table table(const MulTable& m) {
    return {halves(m.affine[0], m.affine[3]), halves(m.affine[1], m.affine[2])};
  }

  static Block load(const uint8_t* p) { return {_mm512_loadu_si512(p)}; }
  static void store(uint8_t* p, const Block& b) { _mm512_storeu_si512(p, b.v); }
  static Block load_tail(const uint8_t* p, size_t half) {
    const __mmask64 k = (uint64_t{1} << half) - 1;
    const __m512i lo = _mm512_maskz_loadu_epi8(k, p), hi = _mm512_maskz_loadu_epi8(k, p + half);
    return {_mm512_mask_shuffle_i64x2(lo, 0xF0, hi, hi, 0x44)};
  }
  static void store_tail(uint8_t* p, const Block& b, size_t half) {
    const __mmask64 k = (uint64_t{1} << half) - 1;
    _mm512_mask_storeu_epi8(p, k, b.v);
    _mm512_mask_storeu_epi8(p + half, k, swap_halves(b.v));
  }

  static Block add(const Block& a, const Block& b) { return {_mm512_xor_si512(a.v, b.v)}; }
  static Block mul(const Table& t, const Block& b) {
    return {_mm512_xor_si512(_mm512_gf2p8affine_epi64_epi8(b.v, t.same, 0),
                             _mm512_gf2p8affine_epi64_epi8(swap_halves(b.v), t.swapped, 0))};
  }
};

// Compiled for the region's instruction sets: called only once the
// processor is known to have them.
const Kernels& avx512_gfni_set() {
  static const Kernels k = SimdKernels<Avx512Gfni>::make("avx512-gfni");
  return k;
}

}  // namespace
}  // namespace hv::fec::detail

#include "desktop/fec/src/isa_region_end.h"

namespace hv::fec::detail {

const Kernels* avx512_gfni_kernels() {
  const bool has = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                   __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("gfni");
  return has ? &avx512_gfni_set() : nullptr;
}

}  // namespace hv::fec::detail

#endif  // x86
