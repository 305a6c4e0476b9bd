// The process's panic hook: what runs when code reports a failure it caught
// around work on untrusted input (end-to-end peer input), so that the failure
// is logged once and the work goes on. The default hook writes the standard
// report ("thread 'name' panicked: description") to standard error; the
// shell installs its crash logger and, in front of it, the containment of
// end-to-end peer input. Fatal failures (signals, std::terminate, CHECK)
// never pass through here: they end the process.
#pragma once

#include <functional>
#include <string_view>

namespace hv {

struct PanicInfo {
  std::string_view description;  // where and what
};

using PanicHook = std::function<void(const PanicInfo&)>;

// Installs `hook` and returns the hook it replaces, for the new one to forward to. [any]
PanicHook panic_hook_swap(PanicHook hook);
// Runs the current hook. [any]
void panic_report(const PanicInfo& info);
// The standard report on standard error.
void panic_standard_report(const PanicInfo& info);

}  // namespace hv
