// The AVX2 kernel set with GFNI (processors with GFNI but no AVX-512): a
// multiplication is four affine bit-matrix products of the low and high
// bytes. A block is lo[0..32) hi[0..32).
#include "desktop/fec/src/kernels.h"

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#include <cstring>
#include <utility>

#define HV_ISA_REGION "avx2,gfni"
#include "desktop/fec/src/isa_region_begin.h"

#include "desktop/fec/src/simd_kernels.h"

namespace hv::fec::detail {
namespace {

struct Avx2Gfni : Blocks256 {
  // Low from low, low from high, high from low, high from high.
  struct Table {
    __m256i ll, lh, hl, hh;
  };

  static __m256i matrix(uint64_t m) { return _mm256_set1_epi64x(static_cast<long long>(m)); }
  static Table table(const MulTable& m) {
    return {matrix(m.affine[0]), matrix(m.affine[1]), matrix(m.affine[2]), matrix(m.affine[3])};
  }

  static Block mul(const Table& t, const Block& b) {
    return {_mm256_xor_si256(_mm256_gf2p8affine_epi64_epi8(b.lo, t.ll, 0), _mm256_gf2p8affine_epi64_epi8(b.hi, t.lh, 0)),
            _mm256_xor_si256(_mm256_gf2p8affine_epi64_epi8(b.lo, t.hl, 0), _mm256_gf2p8affine_epi64_epi8(b.hi, t.hh, 0))};
  }
};

// Compiled for the region's instruction sets: called only once the
// processor is known to have them.
const Kernels& avx2_gfni_set() {
  static const Kernels k = SimdKernels<Avx2Gfni>::make("avx2-gfni");
  return k;
}

}  // namespace
}  // namespace hv::fec::detail

#include "desktop/fec/src/isa_region_end.h"

namespace hv::fec::detail {

const Kernels* avx2_gfni_kernels() {
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("gfni") ? &avx2_gfni_set() : nullptr;
}

}  // namespace hv::fec::detail

#endif  // x86
