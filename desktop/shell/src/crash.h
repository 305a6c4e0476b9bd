// The crash logger and the containment of end-to-end peer input failures.
//
// A fatal signal (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, handled
// on an alternate stack), std::terminate and a failed CHECK each write one
// crash line into the log -- the time, " CRASH in thread '", the thread's
// name ("main" or "?" when unnamed), "': ", the description, a line feed,
// the backtrace and a line feed -- straight to the log's descriptor without
// its lock, and the description to standard error; then the process ends by
// the same signal. None of them is ever contained.
//
// A failure that the end-to-end code catches around peer input reaches the
// panic hook (base/panic.h); e2e_panic_containment logs it as contained when
// the thread is inside peer input and otherwise forwards it to the crash
// hook, applog_panic_hook.
#pragma once

#include "base/panic.h"

namespace hv::shell {

// Installs the signal handlers, the terminate handler and the CHECK hook.
// Called by applog_init on the main thread; later calls do nothing.
void crash_handlers_install();

// The crash hook: the crash line for `info` into the log, then the hook it
// replaced (the standard report).
void applog_panic_hook(const PanicInfo& info);
// The containment hook: the warning "e2e: contained a panic on peer input"
// (target "HalvernSession") inside peer input, else the hook it replaced.
void e2e_panic_containment(const PanicInfo& info);

// Ends the process for a fatal start-up error: the crash line with
// `description`, the report on standard error, exit code 101.
[[noreturn]] void fatal_exit(const char* description);

// Installs applog_panic_hook in front of the current panic hook.
void applog_panic_hook_install();
// Installs e2e_panic_containment in front of the current panic hook.
void e2e_panic_containment_install();

}  // namespace hv::shell
