#include "base/thread_name.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace hv {
namespace {
thread_local std::string t_name;
}

void set_current_thread_name(const std::string& name) {
  t_name = name;
  pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

std::string current_thread_name() {
  if (!t_name.empty()) return t_name;
  return ::getpid() == static_cast<pid_t>(::syscall(SYS_gettid)) ? "main" : "?";
}

}  // namespace hv
