/*
 * Starts child processes, waits for them with an optional limit, and finds programs on PATH.
 * Without a limit run_and_wait blocks in waitpid; with one it first polls a pidfd. A child it
 * gives up on is not killed: its pid goes on a mutex-guarded list, and later calls of run_and_wait
 * and spawn_detached go through that list and collect those that have ended.
 */
#include "platform/install/process_run.h"

#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/mutex.h"
#include "platform/spawn/spawn.h"

extern char** environ;

namespace hv::platform {
namespace {

// The pointers borrow from texts, which must outlive the result and stay unchanged. The null at
// the end marks the end of the array for posix_spawn.
std::vector<char*> c_strings(const std::vector<std::string>& texts) {
  std::vector<char*> out;
  out.reserve(texts.size() + 1);
  for (const std::string& t : texts) out.push_back(const_cast<char*>(t.c_str()));
  out.push_back(nullptr);
  return out;
}

Result<pid_t, std::string> spawn(const std::vector<std::string>& argv, char** envp) {
  if (argv.empty()) return std::string(std::strerror(EINVAL));
  std::vector<char*> args = c_strings(argv);
  pid_t pid = 0;
  // posix_spawn takes argv[0] as a path, without a PATH search, and returns the error number
  // instead of setting errno.
  const int rc = posix_spawn(&pid, argv[0].c_str(), nullptr, nullptr, args.data(), envp);
  if (rc != 0) return std::string(std::strerror(rc));
  return pid;
}

int exit_code_of(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // Follows the shell's convention: a child killed by SIGKILL (9) gives 137.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 255;
}

// Children given up on (still running at their limit) are reaped by the
// calls that come after, once they have ended; a thread blocked in waitpid
// would have nobody to stop it.
struct Unreaped {
  Mutex mu;
  std::vector<pid_t> pids GUARDED_BY(mu);
};
Unreaped& unreaped() {
  static Unreaped list;
  return list;
}

void reap_later(pid_t pid) {
  Unreaped& u = unreaped();
  MutexLock lock(u.mu);
  u.pids.push_back(pid);
}

void reap_ended() {
  Unreaped& u = unreaped();
  MutexLock lock(u.mu);
  std::erase_if(u.pids, [](pid_t pid) {
    int status = 0;
    pid_t r;
    // WNOHANG returns 0 for a child still running, which keeps it on the list, and never blocks
    // while the mutex is held.
    do r = waitpid(pid, &status, WNOHANG);
    while (r < 0 && errno == EINTR);
    return r != 0;  // ended and reaped, or not ours to wait for
  });
}

}  // namespace

Result<int, RunFailure> run_and_wait(const std::vector<std::string>& argv,
                                     const std::optional<std::vector<std::string>>& environment,
                                     std::optional<std::chrono::milliseconds> limit) {
  reap_ended();
  std::vector<char*> env;
  if (environment) env = c_strings(*environment);
  auto pid = spawn(argv, environment ? env.data() : environ);
  if (!pid) return RunFailure{RunFailure::Kind::kNotStarted, pid.error()};

  if (limit) {
    // A pidfd turns "ended" into something poll can wait for with a limit.
    const int fd = int(syscall(SYS_pidfd_open, *pid, 0));
    if (fd < 0) {
      // Copied before reap_later, whose locking and allocation may change errno.
      const std::string text = std::strerror(errno);
      reap_later(*pid);
      return RunFailure{RunFailure::Kind::kWaitFailed, text, *pid};
    }
    const auto deadline = std::chrono::steady_clock::now() + *limit;
    int ready = 0;
    for (;;) {
      // Worked out anew on each pass, so an interrupted poll doesn't restart the limit: 1000 ms
      // interrupted after 400 goes on with 600. A negative rest is raised to 0 below, because poll
      // takes a negative timeout as no limit.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd p{fd, POLLIN, 0};
      ready = poll(&p, 1, int(std::max<int64_t>(0, left.count())));
      if (ready >= 0 || errno != EINTR) break;
    }
    // Saved because close may overwrite the value poll left.
    const int poll_errno = errno;
    close(fd);
    if (ready == 0) {
      reap_later(*pid);
      return RunFailure{RunFailure::Kind::kTimedOut, "timed out", *pid};
    }
    if (ready < 0) {
      reap_later(*pid);
      return RunFailure{RunFailure::Kind::kWaitFailed, std::strerror(poll_errno), *pid};
    }
  }
  // After a successful poll the child has ended, so waitpid only collects its status; without a
  // limit this is where the waiting happens.
  int status = 0;
  while (waitpid(*pid, &status, 0) < 0) {
    if (errno != EINTR) return RunFailure{RunFailure::Kind::kWaitFailed, std::strerror(errno), *pid};
  }
  return exit_code_of(status);
}

Status<std::string> spawn_detached(const std::vector<std::string>& argv) {
  reap_ended();
  return spawn_unwaited(argv);
}

std::optional<std::filesystem::path> find_on_path(const std::string& program) {
  if (program.empty() || program.find('/') != std::string::npos) return std::nullopt;
  const char* path = std::getenv("PATH");
  const std::string dirs = path ? path : "/usr/bin:/bin";
  size_t start = 0;
  while (start <= dirs.size()) {
    // Without another colon find returns npos, which min cuts to the length. For "/usr/bin:/bin"
    // (13 characters) the passes cover 0 to 8 and 9 to 13; start then becomes 14 and ends the
    // loop.
    const size_t end = std::min(dirs.find(':', start), dirs.size());
    const std::filesystem::path dir = dirs.substr(start, end - start);
    start = end + 1;
    if (dir.empty() || dir.is_relative()) continue;  // never the working folder
    const std::filesystem::path candidate = dir / program;
    std::error_code ec;
    // Folders can carry the execute permission too, so access alone would not be enough.
    if (std::filesystem::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

}  // namespace hv::platform
