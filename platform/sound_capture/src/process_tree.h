// Facts about processes read from /proc: the parent of a process, whether a
// process lies in another's tree, the path of its executable and the path
// of the application it runs. [any]
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hv::platform {

// The parent process id of `pid`, or none when the process is gone.
std::optional<uint32_t> process_parent(uint32_t pid);

// Whether `pid` is `root` or one of its descendants (a parent walk, bounded
// against loops).
bool process_in_tree(uint32_t pid, uint32_t root);

// The full path of the executable `pid` runs, or none when it cannot be read.
std::optional<std::string> process_exe_path(uint32_t pid);

// The application `pid` runs, or none when its executable cannot be read:
// the executable's path, except under a loader that runs another program.
// Wine's loaders (wine, wine64, wine-preloader, wine64-preloader) give the
// Windows program's path, the first word of the command line as Wine sets
// it ("C:\\Program Files\\REAPER\\reaper.exe"), else the process name;
// a Python interpreter gives the process name the program set itself
// (comm), else the script's path.
std::optional<std::string> process_app_path(uint32_t pid);

// The rule of process_app_path over what /proc shows: the executable's
// path, the process name (comm) and the command line's words.
std::string app_path_from_proc(std::string_view exe, std::string_view comm, const std::vector<std::string>& args);

}  // namespace hv::platform
