// The system-call filter of the sandbox: fork, vfork and clone without
// CLONE_THREAD answer EPERM, clone3 ENOSYS (glibc then makes its threads
// with clone), calls of another ABI end the process; all else is allowed.
#pragma once

#include <string>

#include "base/result.h"
#include "platform/sandbox/engine_sandbox.h"

namespace hv::platform {

// The filter as the kernel's BPF program in a sealed memory file, read from its start.
Result<Fd, std::string> sandbox_seccomp_filter();

}  // namespace hv::platform
