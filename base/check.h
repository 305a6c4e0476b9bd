// CHECK: aborts on a broken invariant (our own bug). Never use it on input.
#pragma once

namespace hv {
// Runs first when a CHECK fails, before the failure is printed and the process
// aborts (the shell's crash logger). Must be async-signal-safe in spirit: it
// runs on a broken program. nullptr removes it.
using CheckFailureHook = void (*)(const char* expr, const char* file, int line) noexcept;
void set_check_failure_hook(CheckFailureHook hook) noexcept;
}  // namespace hv

namespace hv::detail {
[[noreturn]] void check_failed(const char* expr, const char* file, int line) noexcept;
}

#define HV_CHECK(cond)                                                  \
  do {                                                                  \
    if (!(cond)) ::hv::detail::check_failed(#cond, __FILE__, __LINE__); \
  } while (false)
