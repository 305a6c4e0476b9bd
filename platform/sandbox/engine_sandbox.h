// The translation engine's sandbox on bubblewrap: a program started in
// namespaces of its own (user, mount, network, pid, ipc, uts, cgroup) on an
// empty read-only root holding only the system libraries, /proc and the
// files bound read-only by descriptor, with an empty environment apart from
// the pairs given, no capabilities, nice 10, and a system-call filter that
// refuses new processes (threads still work). It is started held, checked to
// be in namespaces other than ours, then released; a sandbox that cannot be
// made is an error, never an unsandboxed start. [any]
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/result.h"

namespace hv::platform {

inline constexpr const char* kBwrapPath = "/usr/bin/bwrap";

// An owned file descriptor, closed when dropped.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept;
  ~Fd();
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  explicit operator bool() const { return fd_ >= 0; }
  void reset();

 private:
  int fd_ = -1;
};

// A path opened without following it further (O_PATH) and where it really is.
struct OpenedPath {
  Fd fd;
  std::filesystem::path resolved;  // absolute, no links left
};
// Opens `path` (a folder when `folder`); the error is the system's text.
Result<OpenedPath, std::string> sandbox_open_path(const std::filesystem::path& path, bool folder);

struct SandboxBind {
  int fd = -1;                // borrowed for the launch
  std::filesystem::path at;   // where it shows inside
};

struct SandboxRequest {
  std::filesystem::path bwrap = kBwrapPath;
  std::vector<std::string> argv;  // argv[0] is the program's path inside
  std::vector<std::pair<std::string, std::string>> env;
  std::vector<SandboxBind> binds;  // read-only
  std::filesystem::path chdir;     // inside; empty: the root
  int nice = 10;
};

// The bubblewrap arguments of a request, with the descriptors of the filter,
// the hold and the report in their places; what exists of the system library
// folders comes from `lib_dirs` (bound) and `lib_links` (link, target).
struct BwrapFds {
  int seccomp = -1, block = -1, info = -1;
};
std::vector<std::string> bwrap_arguments(const SandboxRequest& request, const BwrapFds& fds,
                                         const std::vector<std::filesystem::path>& lib_dirs,
                                         const std::vector<std::pair<std::string, std::string>>& lib_links);

// A started sandbox: bubblewrap's process (which takes the program with it),
// the program's standard input (ours to write) and output (ours to read).
// Dropping it kills what still runs and reaps it. [any]
class SandboxedProcess {
 public:
  SandboxedProcess(pid_t pid, Fd pidfd, Fd input, Fd output);
  SandboxedProcess(SandboxedProcess&&) noexcept;
  SandboxedProcess& operator=(SandboxedProcess&&) = delete;
  ~SandboxedProcess();

  // Whether bubblewrap has ended (the program with it); never blocks.
  bool has_exited() const;
  // Waits at most `ms` for bubblewrap to end; whether it has.
  bool wait_exited(int ms) const;
  // Once it has ended: "bwrap: " and the first line bubblewrap wrote when it
  // failed after it let the program go, else empty.
  std::string failure_text();
  // SIGKILL to bubblewrap, then waits for it at most `wait_ms`.
  void kill(int wait_ms = 2000);
  // The write end of the program's standard input, and the read end of its output.
  Fd& input() { return input_; }
  Fd& output() { return output_; }
  // The sandbox's first process as our namespace sees it (for checks).
  pid_t inner_pid() const { return inner_pid_; }
  pid_t pid() const { return pid_; }

 private:
  friend Result<SandboxedProcess, std::string> sandbox_launch(const SandboxRequest& request);
  // Reads and drops what the sandbox writes to standard error from now on.
  void drain_errors(Fd errors);
  void reap();
  pid_t pid_ = -1;
  Fd pidfd_;
  Fd input_, output_;
  pid_t inner_pid_ = -1;
  bool reaped_ = false;
  std::thread drain_;
  std::shared_ptr<std::string> first_error_ = std::make_shared<std::string>();
  // The thread that forked bubblewrap, whose end would end the sandbox: kept
  // until the process is reaped.
  std::shared_ptr<void> launcher_;
};

// Makes `fd` non-blocking; false when it cannot.
bool sandbox_set_nonblocking(int fd);
// Writes all of `data` to the non-blocking `fd` within `bound`. A closed
// reader fails it without SIGPIPE reaching the process.
bool sandbox_write_all(int fd, std::string_view data, std::chrono::milliseconds bound);

// Starts the request's program in the sandbox. Errors: "bwrap is not
// installed", "pipe2: "/"memfd_create: "/"fork: " + the system's text,
// "seccomp: " + what failed, "bwrap: " + its first line, "the engine's
// namespaces are not its own". The fork is made on a process-wide launcher
// thread, so the sandbox outlives the thread that asked for it and ends with
// the process (bubblewrap's --die-with-parent follows the forking thread).
Result<SandboxedProcess, std::string> sandbox_launch(const SandboxRequest& request);

}  // namespace hv::platform
