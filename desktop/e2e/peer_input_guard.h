// Handling of input from a peer, contained: the end-to-end room runs each
// piece of peer input inside e2e_handle_peer_input, which counts the depth of
// such handling on the thread and catches what the handling throws. A caught
// failure goes to the process's panic hook, whose containment (installed by
// the shell) logs it as contained while the depth is not zero; the room then
// drops that input and goes on. [any] thread; the counter is per thread.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

#include "base/panic.h"

namespace hv::e2e {

// How deep the calling thread is inside peer input handling (0: not at all).
uint32_t& e2e_peer_input_counter() noexcept;

// Runs `handle` as handling of peer input; false when it threw (the failure
// was reported to the panic hook).
template <class F>
bool e2e_handle_peer_input(F&& handle) noexcept {
  uint32_t& depth = e2e_peer_input_counter();
  ++depth;
  bool ok = true;
  try {
    handle();
  } catch (const std::exception& e) {
    ok = false;
    panic_report(PanicInfo{std::string("peer input: ") + e.what()});
  } catch (...) {
    ok = false;
    panic_report(PanicInfo{"peer input: unknown exception"});
  }
  if (depth > 0) --depth;
  return ok;
}

}  // namespace hv::e2e
