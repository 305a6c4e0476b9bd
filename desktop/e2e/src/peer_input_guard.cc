/*
 * Hands out a reference to the calling thread's own counter.
 */
#include "desktop/e2e/peer_input_guard.h"

namespace hv::e2e {

uint32_t& e2e_peer_input_counter() noexcept {
  thread_local uint32_t depth = 0;
  return depth;
}

}  // namespace hv::e2e
