/*
 * Detects once, on first use, which kernel sets this processor can run and keeps them in one list
 * that is never empty, since the portable set always leads it.
 */
#include <vector>

#include "desktop/fec/src/kernels.h"

namespace hv::fec {
namespace {

std::vector<const Kernels*> detect() {
  // Sets go in by rising preference, because best_kernels takes the last entry: a new set's place
  // here decides whether it is chosen.
  std::vector<const Kernels*> all{&portable_kernels()};
  if (const Kernels* k = detail::ssse3_kernels()) all.push_back(k);
  if (const Kernels* k = detail::avx2_kernels()) all.push_back(k);
  if (const Kernels* k = detail::avx2_gfni_kernels()) all.push_back(k);
  if (const Kernels* k = detail::avx512_gfni_kernels()) all.push_back(k);
  return all;
}

const std::vector<const Kernels*>& all_kernels() {
  static const std::vector<const Kernels*> all = detect();
  return all;
}

}  // namespace

#if !defined(__x86_64__) && !defined(__i386__)
namespace detail {
// Off x86 these nulls leave detect with the portable set alone.
const Kernels* ssse3_kernels() { return nullptr; }
const Kernels* avx2_kernels() { return nullptr; }
const Kernels* avx2_gfni_kernels() { return nullptr; }
const Kernels* avx512_gfni_kernels() { return nullptr; }
}  // namespace detail
#endif

const Kernels& best_kernels() {
  static const Kernels& best = *all_kernels().back();
  return best;
}

std::span<const Kernels* const> available_kernels() { return all_kernels(); }

bool kernels_optimised() {
#if defined(__OPTIMIZE__)
  return true;
#else
  return false;
#endif
}

}  // namespace hv::fec
