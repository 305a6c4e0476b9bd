/*
 * Lists the names of running programs from the numbered folders under proc_root. A name is the
 * last path component of the first argument in cmdline, or the text of comm when that leaves
 * nothing. Processes that yield neither, such as one that ended during the listing, are left out.
 */
#include "platform/install/process_images.h"

#include <fstream>
#include <iterator>

namespace hv::platform {
namespace {

constexpr size_t kMaxCommandLine = 64 * 1024;

std::string read_small(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string out;
  if (!in) return out;
  // Files under /proc report a size of zero, so the buffer starts at the limit and shrinks to what
  // was read.
  out.resize(kMaxCommandLine);
  in.read(out.data(), std::streamsize(out.size()));
  out.resize(size_t(in.gcount()));
  return out;
}

bool all_digits(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

std::vector<std::string> process_image_names(const std::filesystem::path& proc_root) {
  std::vector<std::string> names;
  std::error_code ec;
  // The error_code forms don't throw: a missing folder ends the loop at once, and a later error
  // keeps the names found so far.
  for (std::filesystem::directory_iterator it(proc_root, ec), end; !ec && it != end; it.increment(ec)) {
    if (!all_digits(it->path().filename().string())) continue;
    const std::string cmdline = read_small(it->path() / "cmdline");
    // Arguments are separated by NULs: "/usr/bin/reaper\0-nosplash\0" gives "/usr/bin/reaper",
    // then "reaper". Without a NUL the whole text is the first argument.
    std::string first = cmdline.substr(0, cmdline.find('\0'));
    if (const size_t slash = first.rfind('/'); slash != std::string::npos) first.erase(0, slash + 1);
    if (first.empty()) {
      first = read_small(it->path() / "comm");
      while (!first.empty() && (first.back() == '\n' || first.back() == '\0')) first.pop_back();
    }
    if (!first.empty()) names.push_back(std::move(first));
  }
  return names;
}

}  // namespace hv::platform
