#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <system_error>
#include <thread>

#include "base/json_reader.h"
#include "base/mutex.h"
#include "base/thread_name.h"
#include "platform/sandbox/engine_sandbox.h"
#include "platform/sandbox/src/seccomp_filter.h"

#ifndef CLOSE_RANGE_CLOEXEC
#define CLOSE_RANGE_CLOEXEC (1U << 2)
#endif

namespace hv::platform {
namespace {

std::string sys_text(const char* what, int err) { return std::string(what) + ": " + std::strerror(err); }

// Runs jobs on one thread that outlives every sandbox it forked: the
// sandbox's --die-with-parent follows the thread that forked it, which must
// not be a short-lived caller's. Each started sandbox holds the launcher,
// and the last one to go stops and joins the thread. A forked child starts
// a launcher of its own.
class Launcher {
 public:
  // The running launcher, or a new one; fails when no thread can start.
  static Result<std::shared_ptr<Launcher>, std::string> get() {
    static Current current;
    MutexLock lock(current.mu);
    if (auto l = current.launcher.lock(); l && l->owner_ == getpid()) return l;
    auto l = std::make_shared<Launcher>();
    try {
      l->thread_ = std::thread([raw = l.get()] { raw->loop(); });
    } catch (const std::system_error& e) {
      return std::string("launcher thread: ") + e.what();
    }
    current.launcher = l;
    return l;
  }

  ~Launcher() {
    if (owner_ != getpid()) {
      // A forked copy: its thread is not in this process, so there is
      // nothing to join; the handle is let go unjoined on purpose.
      new std::thread(std::move(thread_));
      return;
    }
    {
      MutexLock lock(mu_);
      stopping_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  void run(std::function<void()> job) EXCLUDES(mu_) {
    bool done = false;
    MutexLock lock(mu_);
    jobs_.push_back([&] {
      job();
      MutexLock finished(mu_);
      done = true;
      cv_.notify_all();
    });
    cv_.notify_all();
    cv_.wait(lock, [&]() REQUIRES(mu_) { return done; });
  }

 private:
  struct Current {
    Mutex mu;
    std::weak_ptr<Launcher> launcher GUARDED_BY(mu);
  };

  void loop() EXCLUDES(mu_) {
    set_current_thread_name("hv-sandbox");
    for (;;) {
      std::function<void()> job;
      {
        MutexLock lock(mu_);
        cv_.wait(lock, [&]() REQUIRES(mu_) { return stopping_ || !jobs_.empty(); });
        if (jobs_.empty()) return;
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      job();
    }
  }

  Mutex mu_;
  CondVar cv_;
  std::deque<std::function<void()>> jobs_ GUARDED_BY(mu_);
  bool stopping_ GUARDED_BY(mu_) = false;
  const pid_t owner_ = getpid();
  std::thread thread_;
};

struct Pipe {
  Fd read, write;
};
Result<Pipe, std::string> make_pipe() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return sys_text("pipe2", errno);
  return Pipe{Fd(fds[0]), Fd(fds[1])};
}

// The system library folders as bubblewrap binds them, and the links to them.
void system_libraries(std::vector<std::filesystem::path>& dirs, std::vector<std::pair<std::string, std::string>>& links) {
  namespace fs = std::filesystem;
  std::error_code ec;
  for (const char* dir : {"/usr/lib/" HV_MULTIARCH, "/usr/lib64", "/lib/" HV_MULTIARCH, "/lib64"}) {
    const fs::path p(dir);
    const bool under_link = fs::is_symlink(p.parent_path() == "/" ? p : p.parent_path(), ec);
    if (fs::is_symlink(p, ec) || under_link || !fs::is_directory(p, ec)) continue;
    dirs.push_back(p);
  }
  for (const char* link : {"/lib", "/lib64"}) {
    if (!fs::is_symlink(link, ec)) continue;
    const auto target = fs::read_symlink(link, ec);
    if (!ec) links.emplace_back(link, target.string());
  }
}

// Waits up to `ms` for `events` on `fd` (or for it to close).
bool wait_fd(int fd, short events, int ms) {
  pollfd p{fd, events, 0};
  int rc;
  do rc = poll(&p, 1, ms);
  while (rc < 0 && errno == EINTR);
  return rc > 0;
}
bool wait_readable(int fd, int ms) { return wait_fd(fd, POLLIN, ms); }
bool wait_writable(int fd, int ms) { return wait_fd(fd, POLLOUT, ms); }

// Appends what `fd` has within `ms` (at most 4096 bytes in all); false at its
// end, on a read error, after the wait or once the text is full.
bool read_more(int fd, std::string& text, int ms) {
  char buf[512];
  while (text.size() < 4096 && wait_readable(fd, ms)) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.append(buf, size_t(n));
    return true;
  }
  return false;
}

// bubblewrap's report of the sandbox's first process, or -1 when it ended without one.
pid_t read_child_pid(int fd) {
  std::string text;
  while (read_more(fd, text, 10000)) {
    auto doc = json_read(text, {.duplicates = JsonDuplicates::kKeep});
    if (!doc) continue;
    const JsonValue* pid = doc->find("child-pid");
    if (pid && pid->kind == JsonValue::Kind::kUnsigned && pid->unsigned_value > 1 && pid->unsigned_value < (1u << 30)) {
      return pid_t(pid->unsigned_value);
    }
    return -1;
  }
  return -1;
}

// The first line bubblewrap wrote, without its own "bwrap: " in front.
std::string first_line(int fd) {
  std::string text;
  while (text.find('\n') == std::string::npos && read_more(fd, text, 2000)) {
  }
  text = text.substr(0, text.find('\n'));
  if (text.rfind("bwrap: ", 0) == 0) text.erase(0, 7);
  return text.empty() ? "it ended without a word" : text;
}

enum class Namespace { kOwn, kShared, kGone };

Namespace namespace_of(pid_t pid, const char* kind) {
  struct stat ours {}, theirs {};
  const std::string path = "/proc/" + std::to_string(pid) + "/ns/" + kind;
  if (stat((std::string("/proc/self/ns/") + kind).c_str(), &ours) != 0) return Namespace::kShared;
  if (stat(path.c_str(), &theirs) != 0) {
    // An inner process that has ended (bubblewrap refused a step of its
    // set-up) has no namespaces left; anything else unreadable counts as shared.
    return errno == ENOENT || errno == ESRCH ? Namespace::kGone : Namespace::kShared;
  }
  return ours.st_ino == theirs.st_ino && ours.st_dev == theirs.st_dev ? Namespace::kShared : Namespace::kOwn;
}

int pidfd_open_of(pid_t pid) { return int(syscall(SYS_pidfd_open, pid, 0)); }

}  // namespace

Fd& Fd::operator=(Fd&& o) noexcept {
  if (this != &o) {
    reset();
    fd_ = std::exchange(o.fd_, -1);
  }
  return *this;
}
Fd::~Fd() { reset(); }
void Fd::reset() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

Result<OpenedPath, std::string> sandbox_open_path(const std::filesystem::path& path, bool folder) {
  Fd fd(open(path.c_str(), O_PATH | O_CLOEXEC | (folder ? O_DIRECTORY : 0)));
  if (!fd) return std::string(std::strerror(errno));
  struct stat st {};
  if (fstat(fd.get(), &st) != 0) return std::string(std::strerror(errno));
  if (!folder && !S_ISREG(st.st_mode)) return std::string("not a file");
  std::error_code ec;
  auto resolved = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd.get()), ec);
  if (ec) return ec.message();
  return OpenedPath{std::move(fd), std::move(resolved)};
}

SandboxedProcess::SandboxedProcess(pid_t pid, Fd pidfd, Fd input, Fd output)
    : pid_(pid), pidfd_(std::move(pidfd)), input_(std::move(input)), output_(std::move(output)) {}

SandboxedProcess::SandboxedProcess(SandboxedProcess&& o) noexcept
    : pid_(std::exchange(o.pid_, -1)),
      pidfd_(std::move(o.pidfd_)),
      input_(std::move(o.input_)),
      output_(std::move(o.output_)),
      inner_pid_(o.inner_pid_),
      reaped_(std::exchange(o.reaped_, true)),
      drain_(std::move(o.drain_)),
      first_error_(o.first_error_),
      launcher_(std::move(o.launcher_)) {}

SandboxedProcess::~SandboxedProcess() {
  if (pid_ >= 0 && !reaped_) {
    kill();
    reap();
  }
  if (drain_.joinable()) drain_.join();
}

void SandboxedProcess::drain_errors(Fd errors) {
  // The first line is kept (it is read only after the thread has ended).
  drain_ = std::thread([fd = std::move(errors), first = first_error_] {
    set_current_thread_name("hv-sandbox-err");
    char buf[4096];
    bool line_done = false;
    for (;;) {
      const ssize_t n = read(fd.get(), buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      for (ssize_t i = 0; i < n && !line_done; ++i) {
        if (buf[i] == '\n' || first->size() >= 512) line_done = true;
        else first->push_back(buf[i]);
      }
    }
  });
}

bool SandboxedProcess::wait_exited(int ms) const { return has_exited() || (pidfd_ && wait_readable(pidfd_.get(), ms)); }

std::string SandboxedProcess::failure_text() {
  if (!has_exited()) return {};
  reap();
  if (drain_.joinable()) drain_.join();
  return first_error_->rfind("bwrap: ", 0) == 0 ? *first_error_ : std::string();
}

bool SandboxedProcess::has_exited() const {
  if (reaped_ || !pidfd_) return true;
  pollfd p{pidfd_.get(), POLLIN, 0};
  return poll(&p, 1, 0) > 0;
}

void SandboxedProcess::kill(int wait_ms) {
  if (reaped_ || !pidfd_) return;
  syscall(SYS_pidfd_send_signal, pidfd_.get(), SIGKILL, nullptr, 0);
  wait_readable(pidfd_.get(), wait_ms);
  if (has_exited()) reap();
}

void SandboxedProcess::reap() {
  if (reaped_) return;
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  reaped_ = true;
}

bool sandbox_set_nonblocking(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

bool sandbox_write_all(int fd, std::string_view data, std::chrono::milliseconds bound) {
  using Steady = std::chrono::steady_clock;
  const auto deadline = Steady::now() + bound;
  sigset_t pipe_only, old;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_only, &old);
  bool ok = true;
  while (!data.empty()) {
    const ssize_t n = write(fd, data.data(), data.size());
    if (n > 0) {
      data.remove_prefix(size_t(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Steady::now()).count();
      if (left > 0 && (wait_writable(fd, int(left)))) continue;
    }
    if (n < 0 && errno == EPIPE) {
      const timespec zero{0, 0};
      sigtimedwait(&pipe_only, nullptr, &zero);  // the one this write raised
    }
    ok = false;
    break;
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return ok;
}

Result<SandboxedProcess, std::string> sandbox_launch(const SandboxRequest& request) {
  if (access(request.bwrap.c_str(), X_OK) != 0) return std::string("bwrap is not installed");
  if (request.argv.empty()) return std::string("bwrap: no program to run");
  auto filter = sandbox_seccomp_filter();
  if (!filter) return filter.error();
  Pipe block, info, in, out, err, exec_error;
  for (Pipe* p : {&block, &info, &in, &out, &err, &exec_error}) {
    auto made = make_pipe();
    if (!made) return made.error();
    *p = std::move(*made);
  }
  std::vector<std::filesystem::path> lib_dirs;
  std::vector<std::pair<std::string, std::string>> lib_links;
  system_libraries(lib_dirs, lib_links);
  const auto args = bwrap_arguments(request, {filter->get(), block.read.get(), info.write.get()}, lib_dirs, lib_links);

  // Everything the child touches is made before the fork: it may not allocate.
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  char* envp[] = {nullptr};
  std::vector<int> keep = {filter->get(), block.read.get(), info.write.get()};
  for (const auto& bind : request.binds) keep.push_back(bind.fd);
  const int nice = request.nice;
  const int stdio[3] = {in.read.get(), out.write.get(), err.write.get()};
  const int report = exec_error.write.get();

  pid_t pid = -1;
  int fork_errno = 0;
  Fd pidfd;
  auto launcher = Launcher::get();
  if (!launcher) return launcher.error();
  (*launcher)->run([&] {
    pid = fork();
    if (pid == 0) {
      setpriority(PRIO_PROCESS, 0, nice);
      for (int i = 0; i < 3; ++i) dup2(stdio[i], i);
      syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC);
      for (int fd : keep) fcntl(fd, F_SETFD, 0);
      execve(argv[0], argv.data(), envp);
      const int e = errno;
      (void)!write(report, &e, sizeof e);
      _exit(127);
    }
    if (pid < 0) {
      fork_errno = errno;
      return;
    }
    pidfd = Fd(pidfd_open_of(pid));
  });
  if (pid < 0) return sys_text("fork", fork_errno);
  // Ours are only the far ends now.
  in.read.reset();
  out.write.reset();
  err.write.reset();
  block.read.reset();
  info.write.reset();
  exec_error.write.reset();
  if (!pidfd) {
    const int e = errno;
    ::kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return sys_text("pidfd_open", e);
  }
  SandboxedProcess process(pid, std::move(pidfd), std::move(in.write), std::move(out.read));
  process.launcher_ = std::move(*launcher);

  int exec_errno = 0;
  if (read(exec_error.read.get(), &exec_errno, sizeof exec_errno) == sizeof exec_errno) {
    process.kill();
    return exec_errno == ENOENT ? std::string("bwrap is not installed") : sys_text("bwrap", exec_errno);
  }
  const pid_t inner = read_child_pid(info.read.get());
  if (inner < 0) {
    std::string why = first_line(err.read.get());
    process.kill();
    return "bwrap: " + why;
  }
  for (const char* kind : {"user", "mnt", "net", "pid"}) {
    const Namespace ns = namespace_of(inner, kind);
    if (ns == Namespace::kOwn) continue;
    // The engine never starts either way; an ended one's bubblewrap line tells why.
    std::string why = ns == Namespace::kGone ? "bwrap: " + first_line(err.read.get())
                                             : "the engine's namespaces are not its own";
    process.kill();
    return why;
  }
  process.inner_pid_ = inner;
  // bubblewrap may have ended meanwhile: the release must not raise SIGPIPE here.
  if (!sandbox_write_all(block.write.get(), "1", std::chrono::milliseconds(2000))) {
    const int e = errno;
    process.kill();
    return sys_text("bwrap release", e);
  }
  block.write.reset();
  try {
    process.drain_errors(std::move(err.read));
  } catch (const std::system_error& e) {
    process.kill();
    return std::string("bwrap: standard error: ") + e.what();
  }
  return process;
}

}  // namespace hv::platform
