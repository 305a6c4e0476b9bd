#include "platform/sound_capture/src/process_tree.h"

#include <unistd.h>

#include <charconv>
#include <fstream>
#include <iterator>

namespace hv::platform {
namespace {

constexpr int kMaxTreeDepth = 4096;

}  // namespace

std::optional<uint32_t> process_parent(uint32_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // "pid (comm) state ppid ...": the command may hold spaces and parentheses,
  // so the fields start after the last ')'.
  const size_t close = stat.rfind(')');
  if (close == std::string::npos || close + 4 >= stat.size()) return std::nullopt;
  const char* p = stat.data() + close + 4;  // past ") S "
  const char* end = stat.data() + stat.size();
  uint32_t parent = 0;
  if (std::from_chars(p, end, parent).ec != std::errc{}) return std::nullopt;
  return parent;
}

bool process_in_tree(uint32_t pid, uint32_t root) {
  for (int depth = 0; depth < kMaxTreeDepth && pid != 0; ++depth) {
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
  if (n <= 0 || static_cast<size_t>(n) >= path.size()) return std::nullopt;
  path.resize(static_cast<size_t>(n));
  return path;
}

}  // namespace hv::platform
