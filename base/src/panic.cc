/*
 * Sends panic reports to one process-wide hook, which panic_hook_swap replaces while handing back
 * the old one. An empty hook stands for panic_standard_report, so there is a hook to call at each
 * report.
 */
#include "base/panic.h"

#include <cstdio>
#include <mutex>
#include <string>

#include "base/thread_name.h"

namespace hv {
namespace {

std::mutex& hook_mu() {
  static std::mutex mu;
  return mu;
}
PanicHook& hook_slot() {
  static PanicHook hook = panic_standard_report;
  return hook;
}

}  // namespace

PanicHook panic_hook_swap(PanicHook hook) {
  std::lock_guard lock(hook_mu());
  PanicHook old = std::move(hook_slot());
  hook_slot() = hook ? std::move(hook) : PanicHook(panic_standard_report);
  return old;
}

void panic_report(const PanicInfo& info) {
  PanicHook hook;
  {
    std::lock_guard lock(hook_mu());
    hook = hook_slot();
  }
  // Runs on a copy after the lock is released, so the hook may itself call panic_hook_swap without
  // deadlock.
  hook(info);
}

void panic_standard_report(const PanicInfo& info) {
  const std::string line =
      "thread '" + current_thread_name() + "' panicked: " + std::string(info.description) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace hv
