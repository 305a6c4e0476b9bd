/*
 * Starts a program through a go-between process: the caller forks it, it calls posix_spawn and
 * exits with the error number, and the caller waits for it alone and turns that number into text.
 */
#include "platform/spawn/spawn.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace hv::platform {

Status<std::string> spawn_unwaited(const std::vector<std::string>& argv, bool search_path) {
  if (argv.empty()) return std::string(std::strerror(EINVAL));
  // Built before the fork, because in a threaded process another thread may hold the heap lock at
  // that moment and the child could then hang on an allocation.
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // The go-between starts the program and ends at once, handing back the
  // start's error number as its exit status (0: started).
  const pid_t between = fork();
  if (between < 0) return std::string(std::strerror(errno));
  if (between == 0) {
    pid_t pid = 0;
    const int rc = search_path ? posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ)
                               : posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ);
    // _exit leaves the exit handlers and stdio buffers copied from the caller alone.
    _exit(rc & 0xff);
  }
  int status = 0;
  // A signal can interrupt the wait, which is then simply repeated.
  while (waitpid(between, &status, 0) < 0) {
    if (errno != EINTR) return std::string(std::strerror(errno));
  }
  if (!WIFEXITED(status)) return std::string("the program's start was cut short");
  if (const int rc = WEXITSTATUS(status); rc != 0) return std::string(std::strerror(rc));
  return {};
}

}  // namespace hv::platform
