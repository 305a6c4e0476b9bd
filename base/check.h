// CHECK: aborts on a broken invariant (our own bug). Never use it on input.
#pragma once

namespace hv::detail {
[[noreturn]] void check_failed(const char* expr, const char* file, int line) noexcept;
}

#define HV_CHECK(cond)                                                  \
  do {                                                                  \
    if (!(cond)) ::hv::detail::check_failed(#cond, __FILE__, __LINE__); \
  } while (false)
