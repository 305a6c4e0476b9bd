/*
 * Accepts loopback connections on one thread and serves each admitted one on a thread of its own,
 * which reads a line, answers it and closes. applink_start() listens, writes the link file and
 * starts listener_thread(); that takes a place and spawns conn_thread(), which runs
 * applink_handle_request() and through it applink_answer(). The threads meet in
 * AppLinkServer::Shared, where places and the connection count have to move in pairs. stop() works
 * in a fixed order: the accept loop first, so that no connection can be added, then the open
 * sockets, then their threads.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstring>
#include <set>
#include <system_error>

#include "base/env.h"
#include "base/log.h"
#include "base/mutex.h"
#include "base/thread_group.h"
#include "base/thread_name.h"
#include "base/utf8.h"
#include "desktop/audio/applink/applink.h"
#include "desktop/audio/applink/src/user_places.h"
#include "desktop/e2e/watch/watch_server.h"
#include "platform/tcp_owner/tcp_owner.h"

namespace hv::applink {

struct AppLinkServer::Shared {
  std::shared_ptr<AppLinkHost> host;
  std::string secret;
  std::atomic<int> connections{0};
  UserPlaces places{kMaxConnections};
  std::atomic<bool> stopping{false};
  Clock* clock = nullptr;
  std::chrono::milliseconds request_timeout{};
  std::function<void()> count_changed;
  // The connections' threads, joined by stop() once their sockets are shut
  // down, and one duplicate of each connection's socket for that: the
  // duplicate stays open until its thread has ended, so the number cannot
  // be another socket's by then.
  ThreadGroup conns;
  Mutex sockets_mu;
  std::set<int> sockets GUARDED_BY(sockets_mu);
  // Set once by stop(). A connection thread that registers its socket after stop() went through
  // the set sees this and shuts the socket down itself.
  bool shut GUARDED_BY(sockets_mu) = false;

  void change_count(int by) {
    connections.fetch_add(by, std::memory_order_acq_rel);
    if (count_changed) count_changed();
  }
};

namespace {

using namespace std::chrono_literals;

constexpr std::string_view kLogTarget = "HalvernSession::applink";
constexpr size_t kReadBuffer = 8192;

// Splits the time into seconds and microseconds: 2500 ms becomes 2 s and 500000 us.
bool set_timeout(int fd, int option, std::chrono::milliseconds t) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(t.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((t.count() % 1000) * 1000);
  return ::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv) == 0;
}

bool send_all(int fd, std::string_view text) {
  while (!text.empty()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error; without it, SIGPIPE would
    // end the whole program by default.
    const ssize_t n = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Up to and including the first newline or the end of the stream, at most
// kMaxRequestLen bytes, all before `deadline`; none on an error or time-out.
std::optional<std::string> read_request_line(int fd, Clock& clock, Clock::TimePoint deadline) {
  std::string line;
  char buf[kReadBuffer];
  while (line.size() < kMaxRequestLen) {
    const Clock::TimePoint now = clock.now();
    if (now >= deadline) return std::nullopt;
    // Rounded up, because 0.4 ms rounded down would make poll() return at once and be taken for a
    // time-out before the deadline.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;
    // Asks for no more than the line may still grow: after 4000 bytes, at most 96 more. The result
    // therefore cannot exceed kMaxRequestLen.
    const ssize_t n = ::recv(fd, buf, std::min(sizeof buf, kMaxRequestLen - line.size()), 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    // The peer has closed its sending side; what came so far counts as the line, even without a
    // newline.
    if (n == 0) break;
    const std::string_view got(buf, static_cast<size_t>(n));
    const size_t newline = got.find('\n');
    if (newline != std::string_view::npos) {
      line.append(got.substr(0, newline + 1));  // bytes after the newline are dropped
      break;
    }
    line.append(got);
  }
  return line;
}

// Compares over the whole length of the presented text.
bool secret_matches(std::string_view given, std::string_view secret) {
  if (given.size() != secret.size()) return false;
  // The differences of all bytes are collected before the result is looked at, so the time taken
  // does not tell where the first wrong byte is.
  unsigned char diff = 0;
  for (size_t i = 0; i < given.size(); ++i) diff |= static_cast<unsigned char>(given[i] ^ secret[i]);
  return diff == 0;
}

const JsonValue* member(const JsonValue& v, std::string_view key, JsonValue::Kind kind) {
  const JsonValue* m = v.find(key);
  return m != nullptr && m->kind == kind ? m : nullptr;
}

struct Closer {
  int fd;
  ~Closer() {
    if (fd >= 0) ::close(fd);
  }
};

void conn_thread(const std::shared_ptr<AppLinkServer::Shared>& shared, int fd, Clock::TimePoint accepted,
                 std::optional<uid_t> user) {
  // The duplicate refers to the same connection, so stop() can shut it down through this number
  // although applink_handle_request() closes `fd` itself.
  const int wake = ::dup(fd);
  {
    MutexLock lock(shared->sockets_mu);
    if (wake >= 0) shared->sockets.insert(wake);
    if (shared->shut && wake >= 0) ::shutdown(wake, SHUT_RDWR);
  }
  // A watch connection gives its place back while the watch link has it.
  auto count = [&shared, user](int by) {
    if (by < 0) {
      shared->places.give_back(user);
    } else {
      shared->places.take_back(user);
    }
    shared->connections.fetch_add(by, std::memory_order_acq_rel);
  };
  // `fd` is closed when this returns, or has gone to the watch link, so it must not be used below.
  applink_handle_request(*shared->host, shared->secret, fd, count, *shared->clock, accepted, shared->request_timeout);
  if (wake >= 0) {
    // Removal and close happen under one lock, so stop() cannot find a number in the set that has
    // been closed and given to another file.
    MutexLock lock(shared->sockets_mu);
    shared->sockets.erase(wake);
    ::close(wake);
  }
  // The place is given back before the count drops, so whoever is woken by count_changed finds it
  // free.
  shared->places.give_back(user);
  shared->change_count(-1);
}

bool is_loopback(const sockaddr_storage& peer) {
  if (peer.ss_family == AF_INET) {
    const auto& a = reinterpret_cast<const sockaddr_in&>(peer);
    return (ntohl(a.sin_addr.s_addr) >> 24) == 127;
  }
  if (peer.ss_family == AF_INET6) {
    const auto& a = reinterpret_cast<const sockaddr_in6&>(peer);
    return IN6_IS_ADDR_LOOPBACK(&a.sin6_addr);
  }
  return false;
}

void listener_thread(std::shared_ptr<AppLinkServer::Shared> shared, int listen_fd) {
  set_current_thread_name("hv-applink");
  while (!shared->stopping.load(std::memory_order_acquire)) {
    sockaddr_storage peer{};
    socklen_t peer_len = sizeof peer;
    const int fd = ::accept4(listen_fd, reinterpret_cast<sockaddr*>(&peer), &peer_len, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EBADF || errno == EINVAL) return;  // the listener was shut down
      // Out of descriptors, the waiting connection stays in the queue and accept4() would fail
      // again at once; the 50 ms pause keeps this loop from spinning.
      if (errno == EMFILE || errno == ENFILE) ::poll(nullptr, 0, 50);
      continue;
    }
    // Taken before the owner lookup and the thread start, so that their time counts against the
    // request's deadline too.
    const Clock::TimePoint accepted = shared->clock->now();
    // Counted by the user that owns the connecting socket, which the kernel
    // tells: the places of one user are not another's to take.
    const std::optional<uid_t> user = is_loopback(peer) ? platform::tcp_peer_owner(fd) : std::nullopt;
    if (!is_loopback(peer) || !shared->places.take(user)) {
      ::close(fd);
      continue;
    }
    shared->change_count(1);
    // The server holds `shared` until stop() has joined this thread, so the
    // thread never drops the last reference (which would join itself).
    const bool started =
        shared->conns.spawn("hv-applink-conn", [shared, fd, accepted, user] { conn_thread(shared, fd, accepted, user); });
    if (!started) {
      // No thread will run conn_thread() for this connection, so the place, the count and the
      // socket are all undone here.
      shared->places.give_back(user);
      shared->change_count(-1);
      ::close(fd);
    }
  }
}

}  // namespace

// Starts from kClose, so each early return below closes without a reply. `line` must be valid
// UTF-8 and hold a JSON object before any member is looked at.
AppLinkAnswer applink_answer(AppLinkHost& host, std::string_view secret, std::string_view line, Clock::TimePoint now) {
  AppLinkAnswer answer;
  if (!utf8_valid(line)) return answer;
  Result<JsonValue, JsonReadError> parsed = json_read(line);
  if (!parsed || !parsed->is_object()) return answer;
  const JsonValue& request = *parsed;
  const JsonValue* op = member(request, "op", JsonValue::Kind::kString);
  // Decided before the secret check, and neither the client report nor the hub is touched on this
  // path.
  if (op != nullptr && op->text == "e2e_watch") {
    answer.kind = AppLinkAnswer::Kind::kWatch;
    // `op` and `request` refer into *parsed, so neither may be used after this move.
    answer.request = std::move(*parsed);
    return answer;
  }
  const JsonValue* given = member(request, "secret", JsonValue::Kind::kString);
  if (given == nullptr || !secret_matches(given->text, secret)) return answer;

  if (const JsonValue* client = member(request, "client", JsonValue::Kind::kObject)) {
    applink_record_client(*client, now);
    // The hub is absent outside an encrypted session; the report above is kept all the same.
    if (std::shared_ptr<e2e::WatchHub> hub = host.watch_hub()) {
      const JsonValue* ver = member(*client, "ver", JsonValue::Kind::kString);
      const JsonValue* mode = member(*client, "mode", JsonValue::Kind::kString);
      hub->plugin_version(ver ? std::string_view(ver->text) : "", mode != nullptr && mode->text == "send");
    }
  }
  answer.kind = AppLinkAnswer::Kind::kReply;
  if (op != nullptr && op->text == "transport") {
    applink_transport(host, request);
    // The reply is 200 whether or not applink_transport() passed the values on, so a plug-in
    // cannot tell from it that they were dropped.
    answer.reply = applink_reply_line({{"status", 200}});
    return answer;
  }
  const JsonValue* sid = member(request, "sid", JsonValue::Kind::kString);
  const JsonValue* e2e = member(request, "e2e", JsonValue::Kind::kUnsigned);
  // A missing op or sid becomes an empty string, which ends in status 400 where it is needed. Only
  // the unsigned number 2 as "e2e" announces support; a string "2" or a 1 does not.
  answer.reply = applink_reply_line(applink_client_session(host, op ? std::string_view(op->text) : "",
                                                           sid ? std::string_view(sid->text) : "",
                                                           e2e != nullptr && e2e->unsigned_value == 2));
  return answer;
}

void applink_handle_request(AppLinkHost& host, std::string_view secret, int fd, const std::function<void(int)>& count,
                            Clock& clock, Clock::TimePoint accepted, std::chrono::milliseconds request_timeout) {
  Closer closer{fd};
  if (!set_timeout(fd, SO_RCVTIMEO, kRequestTimeout) || !set_timeout(fd, SO_SNDTIMEO, kRequestTimeout)) return;
  // The deadline runs from the accept and covers the whole line, so a peer sending one byte at a
  // time cannot extend it.
  const std::optional<std::string> line = read_request_line(fd, clock, accepted + request_timeout);
  if (!line) return;
  AppLinkAnswer answer = applink_answer(host, secret, *line, clock.now());
  switch (answer.kind) {
    case AppLinkAnswer::Kind::kClose: return;
    case AppLinkAnswer::Kind::kReply: (void)send_all(fd, answer.reply); return;
    case AppLinkAnswer::Kind::kWatch:
      // The watch link proves the secret itself and keeps its own count.
      count(-1);
      // The watch link gets the descriptor; without this, Closer would close the number a second
      // time, when it may already belong to another file.
      closer.fd = -1;
      (void)e2e::watch_socket_handler(fd, secret, host.watch_hub(), answer.request);
      // conn_thread() gives the place back once at its end, so it has to be held again by then:
      // the count goes 1, 0, 1 and finally 0.
      count(1);
      return;
  }
}

AppLinkServer::AppLinkServer(std::shared_ptr<Shared> shared, int listen_fd, std::thread thread)
    : shared_(std::move(shared)), listen_fd_(listen_fd), thread_(std::move(thread)) {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  if (::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) == 0) port_ = ntohs(addr.sin_port);
}

AppLinkServer::~AppLinkServer() { stop(); }

int AppLinkServer::connections() const { return shared_->connections.load(std::memory_order_acquire); }

// The listener is closed only after its thread has ended, since the number could otherwise be
// reused while accept4() still works on it. Setting listen_fd_ to -1 makes a second call, such as
// the destructor's, do nothing.
void AppLinkServer::stop() {
  if (listen_fd_ < 0) return;
  shared_->stopping.store(true, std::memory_order_release);
  ::shutdown(listen_fd_, SHUT_RDWR);
  if (thread_.joinable()) thread_.join();
  ::close(listen_fd_);
  listen_fd_ = -1;
  {
    MutexLock lock(shared_->sockets_mu);
    shared_->shut = true;
    for (int s : shared_->sockets) ::shutdown(s, SHUT_RDWR);
  }
  // Joined without sockets_mu, because each ending connection thread needs that lock to take its
  // socket out of the set; holding it here would deadlock.
  shared_->conns.join();
}

Result<std::unique_ptr<AppLinkServer>, std::string> applink_start(std::shared_ptr<AppLinkHost> host,
                                                                  AppLinkOptions options) {
  auto fail = [](std::string text) {
    log_warn(kLogTarget, "app link: {}", text);
    return text;
  };
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose a free one, which getsockname() then tells for the link file.
  addr.sin_port = 0;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, SOMAXCONN) != 0) {
    // The error text is fetched before close(), which could change errno.
    const std::string why = std::strerror(errno);
    if (fd >= 0) ::close(fd);
    return fail("cannot listen: " + why);
  }
  socklen_t len = sizeof addr;
  const uint16_t port = ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0 ? ntohs(addr.sin_port) : 0;

  Random& random = options.random ? *options.random : SystemRandom::instance();
  auto shared = std::make_shared<AppLinkServer::Shared>();
  shared->host = std::move(host);
  shared->secret = applink_secret_new(random);
  shared->clock = options.clock ? options.clock : &SystemClock::instance();
  shared->request_timeout = options.request_timeout;
  shared->count_changed = std::move(options.count_changed);

  const std::filesystem::path dir = options.data_dir.empty() ? app_data_dir() : options.data_dir;
  // The socket is already listening when the file appears, so a plug-in that connects before the
  // accept thread runs waits in the queue and is not refused.
  if (Status<std::string> written = applink_file_write(dir, {port, shared->secret}, random); !written) {
    ::close(fd);
    return fail("cannot write the link file: " + written.error());
  }
  std::thread thread;
  try {
    thread = std::thread(listener_thread, shared, fd);
  } catch (const std::system_error& e) {
    ::close(fd);
    return fail(std::string("cannot start: ") + e.what());
  }
  log_info(kLogTarget, "app link: listening on 127.0.0.1:{}", port);
  return std::make_unique<AppLinkServer>(std::move(shared), fd, std::move(thread));
}

}  // namespace hv::applink
