/*
 * Lets one process per folder act as the running instance and passes the arguments of later starts
 * to it. acquire() tries for a file lock: the winner binds a Unix socket and starts a thread that
 * serves connections one at a time, while the loser connects, sends its arguments and waits for
 * the close. Received arguments go through serve() and handed_args_parse() to deliver(), which
 * calls the handler or queues them until set_handler() installs one. The handler runs outside the
 * mutex, on the listening thread or on the one that calls set_handler().
 */
#include "platform/webview/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "base/env.h"
#include "base/thread_name.h"
#include "fmt/format.h"

namespace hv::platform {
namespace {

namespace fs = std::filesystem;

constexpr int kConnectTries = 40;                        // the first start may not listen yet
// With 40 tries the pauses add up to 2 seconds before hand_over() gives up.
constexpr std::chrono::milliseconds kConnectRetry{50};
constexpr int kPeerTimeoutSeconds = 2;

// FNV-1a gives the same value in every process, which the folder name depends on; std::hash
// promises no such thing.
uint64_t fnv1a64(std::string_view s) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char c : s) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  return h;
}

void set_timeouts(int fd) {
  timeval tv{kPeerTimeoutSeconds, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

bool fill_address(const fs::path& socket_path, sockaddr_un& addr) {
  const std::string p = socket_path.string();
  // The terminating zero needs a place too, so a path that exactly fills sun_path is refused.
  if (p.size() >= sizeof addr.sun_path) return false;
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
  return true;
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL makes a closed peer an error return; a SIGPIPE would by default end the
    // process. A send may take only part of the bytes, so the loop goes on with the rest.
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Sends `args` to the first instance and waits until it has read them (it
// closes the connection then).
Status<std::string> hand_over(const fs::path& socket_path, const std::vector<std::string>& args) {
  sockaddr_un addr;
  if (!fill_address(socket_path, addr)) return std::string("instance folder path too long");
  for (int attempt = 0; attempt < kConnectTries; ++attempt) {
    // Each try gets a new socket, because POSIX leaves the state of a socket unspecified after a
    // failed connect.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::string("socket failed");
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) {
      set_timeouts(fd);
      const bool sent = write_all(fd, handed_args_encode(args));
      ::shutdown(fd, SHUT_WR);
      // The half-close above is what ends the message for serve(), which reads until end of input;
      // without it both sides would wait for each other until a timeout.
      char c;
      while (::recv(fd, &c, 1, 0) > 0) {
      }
      ::close(fd);
      if (!sent) return std::string("the running instance did not take the arguments");
      return {};
    }
    ::close(fd);
    std::this_thread::sleep_for(kConnectRetry);
  }
  return std::string("the running instance does not answer");
}

}  // namespace

struct SingleInstance::Impl {
  // Stays open as long as this object lives; closing it releases the lock and lets another start
  // become the first.
  int lock_fd = -1;
  int listen_fd = -1;
  // Pipe that ends listen_loop(): the destructor writes to [1], the loop polls [0].
  int stop_fds[2] = {-1, -1};
  fs::path socket_path;
  std::thread thread;
  std::mutex mu;
  Handler handler;
  // Arguments that came before a handler was set, oldest first; guarded by mu like the handler.
  std::deque<std::vector<std::string>> waiting;

  // The order matters: the thread is joined before the descriptors it polls are closed, and the
  // lock goes last, so no new first instance can bind the path before the unlink here. Must not
  // run inside a handler on the listening thread, which cannot join itself.
  ~Impl() {
    if (thread.joinable()) {
      const char q = 'q';
      (void)!::write(stop_fds[1], &q, 1);
      thread.join();
    }
    // Set only once the lock is won, so a start that handed over leaves the running instance's
    // socket file alone.
    if (listen_fd >= 0) {
      ::unlink(socket_path.c_str());
      ::close(listen_fd);
    }
    for (int fd : stop_fds)
      if (fd >= 0) ::close(fd);
    if (lock_fd >= 0) ::close(lock_fd);
  }

  void deliver(std::vector<std::string> args) {
    Handler h;
    {
      std::lock_guard lock(mu);
      if (!handler) {
        waiting.push_back(std::move(args));
        return;
      }
      // Copied so that the call happens without the mutex; a handler may then call set_handler()
      // itself.
      h = handler;
    }
    h(std::move(args));
  }

  // Reads one later start's arguments; anything not from this user, too
  // large or malformed is dropped.
  void serve(int fd) {
    ucred peer{};
    socklen_t len = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0 || peer.uid != ::getuid()) return;
    set_timeouts(fd);
    std::string bytes;
    char buf[4096];
    for (;;) {
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return;  // timed out or failed
      if (n == 0) break;
      bytes.append(buf, static_cast<size_t>(n));
      // Checked after each read, so the buffer passes the limit by at most 4096 bytes.
      if (bytes.size() > kMaxHandedBytes) return;
    }
    auto args = handed_args_parse(bytes);
    if (args) deliver(std::move(*args));
  }

  void listen_loop() {
    set_current_thread_name("hv-instance");
    for (;;) {
      pollfd fds[2] = {{listen_fd, POLLIN, 0}, {stop_fds[0], POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      // Looked at before the listening socket, so a waiting connection does not delay the stop.
      if (fds[1].revents) return;
      if (!(fds[0].revents & POLLIN)) continue;
      const int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      // Runs on this thread, handler included, so a slow handler holds up the next connection.
      serve(fd);
      ::close(fd);
    }
  }
};

fs::path single_instance_folder(const fs::path& data_dir) {
  fs::path base = "/tmp";
  if (auto runtime = env_get("XDG_RUNTIME_DIR")) {
    std::error_code ec;
    if (fs::path(*runtime).is_absolute() && fs::is_directory(*runtime, ec)) base = *runtime;
  }
  std::error_code ec;
  // Relative and dotted spellings lead to the same folder: "data" started in /home/u and
  // "/home/u/x/../data" both hash as /home/u/data. Symbolic links are not resolved.
  fs::path data = fs::absolute(data_dir, ec);
  if (ec) data = data_dir;
  return base / fmt::format("halvern-session-{}-{:016x}", ::getuid(), fnv1a64(data.lexically_normal().string()));
}

SingleInstance::SingleInstance(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
SingleInstance::~SingleInstance() = default;

// A null pointer without an error means the arguments were handed over and the caller should not
// go on as the first instance. On an error outcome is left unchanged.
Result<std::unique_ptr<SingleInstance>, std::string> SingleInstance::acquire(const fs::path& folder,
                                                                            const std::vector<std::string>& args,
                                                                            Outcome& outcome) {
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return std::string("instance folder cannot be made");
  struct stat st {};
  // lstat does not follow a link, so a symbolic link fails the directory test. Any group or other
  // bit refuses the folder: 0750 & 077 leaves 050.
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() ||
      (st.st_mode & 077) != 0) {
    return std::string("instance folder is not private");
  }
  auto impl = std::make_unique<Impl>();
  impl->socket_path = folder / "socket";
  sockaddr_un addr;
  if (!fill_address(impl->socket_path, addr)) return std::string("instance folder path too long");
  // The lock file is never removed: otherwise two starts could each lock a different file of the
  // same name.
  impl->lock_fd = ::open((folder / "lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (impl->lock_fd < 0) return std::string("instance lock cannot be opened");
  if (::flock(impl->lock_fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK) return std::string("instance lock failed");
    Status<std::string> handed = hand_over(impl->socket_path, args);
    if (!handed.ok()) return handed.error();
    outcome = Outcome::kHandedOver;
    return std::unique_ptr<SingleInstance>();
  }
  ::unlink(impl->socket_path.c_str());
  // Holding the lock means that a socket file found here was left by an ended instance; bind would
  // fail if the unlink above did not remove it.
  impl->listen_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (impl->listen_fd < 0 || ::bind(impl->listen_fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(impl->listen_fd, 8) != 0 || ::pipe2(impl->stop_fds, O_CLOEXEC) != 0) {
    return std::string("instance socket cannot listen");
  }
  // The pointer stays good when impl is moved below, since the Impl itself does not move, and its
  // destructor joins the thread.
  Impl* raw = impl.get();
  impl->thread = std::thread([raw] { raw->listen_loop(); });
  outcome = Outcome::kFirst;
  return std::unique_ptr<SingleInstance>(new SingleInstance(std::move(impl)));
}

void SingleInstance::set_handler(Handler handler) {
  std::deque<std::vector<std::string>> waiting;
  {
    std::lock_guard lock(impl_->mu);
    impl_->handler = handler;
    // Swapped under the same lock that sets the handler, so each waiting entry is delivered once.
    // A new arrival can reach the handler on the listening thread while the loop below still runs,
    // so the handler must bear concurrent calls.
    waiting.swap(impl_->waiting);
  }
  for (auto& args : waiting) handler(std::move(args));
}

std::string handed_args_encode(const std::vector<std::string>& args) {
  std::string out;
  for (const std::string& a : args) {
    // A zero byte ends each argument instead of separating them, which keeps empty ones: {"a", ""}
    // becomes a, 0, 0, and no arguments give no bytes.
    out += a;
    out.push_back('\0');
  }
  return out;
}

Result<std::vector<std::string>, std::string> handed_args_parse(std::string_view bytes) {
  if (bytes.size() > kMaxHandedBytes) return std::string("too large");
  std::vector<std::string> args;
  while (!bytes.empty()) {
    const size_t end = bytes.find('\0');
    // Bytes after the last zero mean a message that broke off, so the whole list is refused.
    if (end == std::string_view::npos) return std::string("cut short");
    if (args.size() == kMaxHandedArgs) return std::string("too many arguments");
    args.emplace_back(bytes.substr(0, end));
    bytes.remove_prefix(end + 1);
  }
  return args;
}

}  // namespace hv::platform
