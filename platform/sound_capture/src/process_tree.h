// Facts about processes read from /proc: the parent of a process, whether a
// process lies in another's tree, and the path of its executable. [any]
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace hv::platform {

// The parent process id of `pid`, or none when the process is gone.
std::optional<uint32_t> process_parent(uint32_t pid);

// Whether `pid` is `root` or one of its descendants (a parent walk, bounded
// against loops).
bool process_in_tree(uint32_t pid, uint32_t root);

// The full path of the executable `pid` runs, or none when it cannot be read.
std::optional<std::string> process_exe_path(uint32_t pid);

}  // namespace hv::platform
