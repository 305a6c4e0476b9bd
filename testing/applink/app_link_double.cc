/*
 * Serves scripted replies over loopback TCP. One acceptor thread starts a serving thread per
 * connection, which reads a line, records it, and then replies, plays a fault or hands the socket
 * to the watch handler. Test and worker threads share Impl: `mu` guards its containers, handler
 * and connection count, while the atomic `stopping` is checked between short waits so that the
 * destructor can join every thread. A script has to be set before its request line is complete,
 * since that is when it is looked up.
 */
#include "testing/applink/app_link_double.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

namespace hv::testing {

struct AppLinkDouble::Impl {
  int listener = -1;
  std::atomic<bool> stopping{false};
  std::thread acceptor;
  mutable std::mutex mu;
  std::vector<std::thread> serving;
  std::vector<int> open_fds;
  std::map<std::string, Script> scripts;
  WatchHandler watch;
  std::vector<std::string> lines;
  size_t connections = 0;

  // Waits up to `ms` for the end of the double; true when it ends.
  bool stopped_within(std::chrono::milliseconds ms) {
    const auto until = std::chrono::steady_clock::now() + ms;
    while (std::chrono::steady_clock::now() < until) {
      if (stopping) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return stopping;
  }

  // True when the connection was handed to the watch handler.
  bool serve(int fd, const std::string& secret, std::chrono::milliseconds gap) {
    std::string in;
    char buf[4096];
    // The line may come in pieces, so bytes gather until a newline. The 50 ms poll lets a silent
    // connection notice `stopping`.
    while (in.find('\n') == std::string::npos && !stopping) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return false;
      in.append(buf, size_t(n));
    }
    if (stopping) return false;
    const size_t end = in.find('\n');
    const std::string line = in.substr(0, end);
    // With exceptions off, malformed JSON gives a value that is not an object. It is still
    // recorded, then refused below.
    const auto doc = nlohmann::json::parse(line, nullptr, false);
    Script s;
    std::string op;
    WatchHandler watcher;
    {
      std::lock_guard lock(mu);
      lines.push_back(line);
      op = doc.is_object() && doc["op"].is_string() ? doc["op"].get<std::string>() : "";
      // Script and handler are copied under the lock, so the slow work below runs without it. An
      // operation with no script keeps the default reply.
      if (const auto it = scripts.find(op); it != scripts.end()) s = it->second;
      watcher = watch;
    }
    if (op == "e2e_watch") {
      if (!watcher) return false;
      {
        std::lock_guard lock(mu);
        // The handler closes this socket, so it leaves the list first. Otherwise the destructor
        // would close the number again, perhaps after it was reused.
        std::erase(open_fds, fd);
      }
      watcher(fd, line, in.substr(end + 1));
      return true;
    }
    if (!doc.is_object() || doc.value("secret", "") != secret || s.fault == Fault::kCloseEarly) return false;
    if (s.fault == Fault::kStall) {
      // The hour stands in for "never"; the destructor cuts it short within about 5 ms.
      stopped_within(std::chrono::hours(1));
      return false;
    }
    const std::string reply = s.reply_line + "\n";
    if (s.fault == Fault::kTrickle) {
      for (char c : reply) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE that
        // would end the test process.
        if (::send(fd, &c, 1, MSG_NOSIGNAL) != 1 || stopped_within(gap)) return false;
      }
      return false;
    }
    (void)::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
    return false;
  }
};

AppLinkDouble::AppLinkDouble(std::filesystem::path data_dir) : impl_(std::make_unique<Impl>()) {
  secret_ = "s3cret-" + std::to_string(::getpid()) + "-0123456789abcdefghijklmnopqrstuv";
  impl_->listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof at;
  // The port in `at` is still zero, so the system picks a free one, and getsockname reads it back.
  if (::bind(impl_->listener, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || ::listen(impl_->listener, 16) != 0 ||
      ::getsockname(impl_->listener, reinterpret_cast<sockaddr*>(&at), &len) != 0) {
    std::abort();
  }
  port_ = ntohs(at.sin_port);
  std::filesystem::create_directories(data_dir);
  // Written after listen, so a client that finds the file can connect at once and wait in the
  // backlog.
  std::ofstream(data_dir / "applink.json") << nlohmann::json{{"port", port_}, {"secret", secret_}}.dump();
  impl_->acceptor = std::thread([this] {
    for (;;) {
      pollfd p{impl_->listener, POLLIN, 0};
      if (impl_->stopping) return;
      if (::poll(&p, 1, 20) <= 0) continue;
      const int fd = ::accept4(impl_->listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      std::lock_guard lock(impl_->mu);
      ++impl_->connections;
      impl_->open_fds.push_back(fd);
      impl_->serving.emplace_back([this, fd, gap = trickle_gap] {
        // Only shuts the connection down. The number stays reserved until the destructor closes
        // it, so no new connection can get it while open_fds lists it.
        if (!impl_->serve(fd, secret_, gap)) ::shutdown(fd, SHUT_RDWR);
      });
    }
  });
}

AppLinkDouble::~AppLinkDouble() {
  impl_->stopping = true;
  // The acceptor goes first: after that `serving` no longer grows and can be walked without the
  // lock. Sockets close once no thread uses them.
  impl_->acceptor.join();
  for (auto& t : impl_->serving) t.join();
  for (int fd : impl_->open_fds) ::close(fd);
  ::close(impl_->listener);
}

void AppLinkDouble::script(const std::string& op, Script s) {
  std::lock_guard lock(impl_->mu);
  impl_->scripts[op] = std::move(s);
}

void AppLinkDouble::on_watch(WatchHandler handler) {
  std::lock_guard lock(impl_->mu);
  impl_->watch = std::move(handler);
}

size_t AppLinkDouble::connections() const {
  std::lock_guard lock(impl_->mu);
  return impl_->connections;
}

std::vector<std::string> AppLinkDouble::lines() const {
  std::lock_guard lock(impl_->mu);
  return impl_->lines;
}

}  // namespace hv::testing
