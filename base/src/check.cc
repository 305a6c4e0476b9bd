/*
 * Ends the process on a failed check, after an optional hook and a line on standard error.
 */
#include "base/check.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace hv {
namespace {
std::atomic<CheckFailureHook> g_check_hook{nullptr};
}
void set_check_failure_hook(CheckFailureHook hook) noexcept { g_check_hook.store(hook); }
}  // namespace hv

namespace hv::detail {

void check_failed(const char* expr, const char* file, int line) noexcept {
  // Runs before the abort; a hook that returns does not prevent it.
  if (CheckFailureHook hook = g_check_hook.load()) hook(expr, file, line);
  std::fprintf(stderr, "CHECK failed: %s at %s:%d\n", expr, file, line);
  std::abort();
}

}  // namespace hv::detail
