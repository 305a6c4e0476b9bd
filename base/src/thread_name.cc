/*
 * Keeps each thread's name in thread-local storage, as a string and as a fixed buffer that can be
 * copied out without allocating, and passes it on to the system. A thread with no name reads as
 * "main" or "?".
 */
#include "base/thread_name.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace hv {
namespace {
thread_local std::string t_name;
// A copy of t_name in fixed storage, for current_thread_name_copy.
thread_local char t_name_fixed[64];

// On Linux the main thread's id equals the process id.
bool on_main_thread() noexcept { return ::getpid() == static_cast<pid_t>(::syscall(SYS_gettid)); }
}  // namespace

void set_current_thread_name(const std::string& name) {
  t_name = name;
  const size_t n = std::min(name.size(), sizeof t_name_fixed - 1);
  std::memcpy(t_name_fixed, name.data(), n);
  t_name_fixed[n] = '\0';
  // Linux takes at most 15 bytes plus the terminator and refuses longer names outright.
  pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

size_t current_thread_name_copy(char* out, size_t cap) noexcept {
  if (cap == 0) return 0;
  const char* name = t_name_fixed[0] ? t_name_fixed : on_main_thread() ? "main" : "?";
  size_t n = 0;
  // Leaves room for the terminator: "main" with cap 4 becomes "mai".
  while (name[n] && n + 1 < cap) {
    out[n] = name[n];
    ++n;
  }
  out[n] = '\0';
  return n;
}

std::string current_thread_name() {
  if (!t_name.empty()) return t_name;
  return on_main_thread() ? "main" : "?";
}

}  // namespace hv
