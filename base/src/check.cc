#include "base/check.h"

#include <cstdio>
#include <cstdlib>

namespace hv::detail {

void check_failed(const char* expr, const char* file, int line) noexcept {
  std::fprintf(stderr, "CHECK failed: %s at %s:%d\n", expr, file, line);
  std::abort();
}

}  // namespace hv::detail
