// Starting a program nobody waits for: it runs as the child of a child that
// ends at once, so the system adopts and reaps it, and no thread of ours
// waits for it to end. Nothing goes through a shell. [any]
#pragma once

#include <string>
#include <vector>

#include "base/result.h"

namespace hv::platform {

// Starts `argv` (argv[0] a path, or a name looked up on PATH when
// `search_path`) with the caller's environment and returns once it has
// started; fails with the system's text when it could not be started.
Status<std::string> spawn_unwaited(const std::vector<std::string>& argv, bool search_path = false);

}  // namespace hv::platform
