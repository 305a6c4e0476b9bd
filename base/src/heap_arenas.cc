/*
 * Caps the number of glibc malloc arenas at four; elsewhere it does nothing.
 */
#include "base/heap_arenas.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace hv {

void heap_bound_arenas() noexcept {
#if defined(__GLIBC__)
  constexpr int kArenas = 4;
  (void)mallopt(M_ARENA_MAX, kArenas);
#endif
}

}  // namespace hv
