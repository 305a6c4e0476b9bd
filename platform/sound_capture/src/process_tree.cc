/*
 * Answers questions about processes from Linux's /proc files. The tree test climbs from a process
 * through its parents, and the application lookup collects the executable, process name and
 * command line before handing them to a rule that works on plain strings alone. A process may end
 * between two reads, so failed reads give an empty result or a fallback.
 */
#include "platform/sound_capture/src/process_tree.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <iterator>

namespace hv::platform {
namespace {

// Parents are read one at a time while processes come and go, so the chain seen may not be
// consistent; the bound guarantees that the walk ends.
constexpr int kMaxTreeDepth = 4096;

}  // namespace

std::optional<uint32_t> process_parent(uint32_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // "pid (comm) state ppid ...": the command may hold spaces and parentheses,
  // so the fields start after the last ')'.
  const size_t close = stat.rfind(')');
  // In "42 (a) b) S 7 ..." the last ')' is followed by a space, the state letter and a space, so
  // the parent starts four characters on. A file that could not be opened leaves an empty string
  // and ends here too.
  if (close == std::string::npos || close + 4 >= stat.size()) return std::nullopt;
  const char* p = stat.data() + close + 4;  // past ") S "
  const char* end = stat.data() + stat.size();
  uint32_t parent = 0;
  if (std::from_chars(p, end, parent).ec != std::errc{}) return std::nullopt;
  return parent;
}

bool process_in_tree(uint32_t pid, uint32_t root) {
  for (int depth = 0; depth < kMaxTreeDepth && pid != 0; ++depth) {
    // Compared before reading /proc, so the root itself matches even if it has already ended.
    if (pid == root) return true;
    auto parent = process_parent(pid);
    if (!parent || *parent == pid) return false;
    pid = *parent;
  }
  return false;
}

std::optional<std::string> process_exe_path(uint32_t pid) {
  std::string path(4096, '\0');
  const std::string link = "/proc/" + std::to_string(pid) + "/exe";
  const ssize_t n = ::readlink(link.c_str(), path.data(), path.size());
  // readlink cuts a long path silently and adds no terminator, so a completely filled buffer may
  // hold a shortened path and is refused.
  if (n <= 0 || static_cast<size_t>(n) >= path.size()) return std::nullopt;
  path.resize(static_cast<size_t>(n));
  return path;
}

namespace {

std::string_view base_name(std::string_view path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

bool is_wine_loader(std::string_view file) {
  return file == "wine" || file == "wine64" || file == "wine-preloader" || file == "wine64-preloader";
}

// "python", "python3", "python3.11", with or without a debug "d".
bool is_python(std::string_view file) {
  if (!file.starts_with("python")) return false;
  // The 6 skips "python" itself; nothing left over also passes, while "python3-config" fails at
  // the '-'.
  return std::all_of(file.begin() + 6, file.end(), [](char c) { return (c >= '0' && c <= '9') || c == '.' || c == 'd'; });
}

std::optional<std::string> read_whole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

std::string app_path_from_proc(std::string_view exe, std::string_view comm, const std::vector<std::string>& args) {
  const std::string_view file = base_name(exe);
  if (is_wine_loader(file)) {
    // A first word that is itself a loader says nothing about the program, so the process name is
    // tried next and the loader's own path last.
    if (!args.empty() && !args[0].empty() && !is_wine_loader(base_name(args[0]))) return args[0];
    return comm.empty() || is_wine_loader(comm) ? std::string(exe) : std::string(comm);
  }
  if (is_python(file)) {
    if (!comm.empty() && !is_python(comm)) return std::string(comm);
    // Word 0 is the interpreter, and words starting with '-' are skipped: "python3 -u app.py"
    // gives "app.py".
    for (size_t i = 1; i < args.size(); ++i) {
      if (!args[i].empty() && args[i][0] != '-') return args[i];
    }
  }
  return std::string(exe);
}

std::optional<std::string> process_app_path(uint32_t pid) {
  std::optional<std::string> exe = process_exe_path(pid);
  if (!exe) return std::nullopt;
  const std::string_view file = base_name(*exe);
  if (!is_wine_loader(file) && !is_python(file)) return exe;
  const std::string dir = "/proc/" + std::to_string(pid) + "/";
  std::string comm = read_whole(dir + "comm").value_or("");
  // The kernel ends comm with a newline, which would defeat the exact name comparisons.
  if (!comm.empty() && comm.back() == '\n') comm.pop_back();
  std::vector<std::string> args;
  const std::string cmdline = read_whole(dir + "cmdline").value_or("");
  for (size_t at = 0; at < cmdline.size();) {
    // Words end in a NUL; the min covers a last word without one. Empty words are kept, so
    // positions stay as the process has them.
    const size_t end = std::min(cmdline.find('\0', at), cmdline.size());
    args.emplace_back(cmdline.substr(at, end - at));
    at = end + 1;
  }
  return app_path_from_proc(*exe, comm, args);
}

}  // namespace hv::platform
