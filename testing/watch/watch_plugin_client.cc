/*
 * Provides both ends for tests of the watch server: a loopback listener that passes connections to
 * the real socket handler, and a client that speaks the plug-in's side with the plug-in's own
 * crypto. The client's steps build on each other: the request carries np, the challenge brings na
 * and yields the two direction keys, and only then can the proof and sealed lines be made. Sockets
 * on both ends carry a receive bound, so a silent peer makes a read fail instead of hanging the
 * test.
 */
#include "testing/watch/watch_plugin_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/e2e_labels.h"
#include "base/json_reader.h"

namespace hv::testing {
namespace {

namespace L = e2e_labels;

void set_receive_bound(int fd) {
  timeval tv{.tv_sec = 20, .tv_usec = 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

// Reads byte by byte so that nothing behind the newline is consumed: the listener hands the bare
// socket on, and bytes read ahead would be lost. A line cut off by the end of the stream is
// dropped.
std::optional<std::string> read_line_from(int fd) {
  std::string line;
  char c;
  for (;;) {
    const ssize_t n = ::recv(fd, &c, 1, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    if (c == '\n') return line;
    line.push_back(c);
  }
}

}  // namespace

WatchListener::WatchListener(std::string secret, std::function<std::shared_ptr<e2e::WatchHub>()> hub,
                             e2e::WatchServerOptions options)
    : secret_(std::move(secret)), hub_(std::move(hub)), options_(options) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port was left at 0, so the system picks a free one and getsockname reads it back.
  // Listening starts before the thread does, so clients can connect as soon as the constructor
  // returns.
  socklen_t len = sizeof addr;
  if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen_fd_, 64) != 0 || ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    std::abort();
  }
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] { accept_loop(); });
}

WatchListener::~WatchListener() {
  // The shutdown wakes the blocked accept. Joining the acceptor before the close keeps it from
  // using a closed descriptor, and ensures that no handler thread is added while the list is being
  // joined.
  stopping_ = true;
  ::shutdown(listen_fd_, SHUT_RDWR);
  acceptor_.join();
  ::close(listen_fd_);
  std::lock_guard lock(mu_);
  for (auto& t : handlers_) t.join();
}

void WatchListener::accept_loop() {
  while (!stopping_) {
    const int fd = ::accept(listen_fd_, nullptr, nullptr);
    if (fd < 0) {
      if (errno == EINTR) continue;
      return;
    }
    std::lock_guard lock(mu_);
    handlers_.emplace_back([this, fd] {
      // The app link reads the request line, then hands the connection over.
      set_receive_bound(fd);
      auto line = read_line_from(fd);
      auto request = line ? json_read(*line) : Result<JsonValue, JsonReadError>(JsonReadError{});
      // The hub is asked for anew on each connection, so a test can swap it between two. A missing
      // or malformed request closes the socket here.
      if (request) {
        (void)e2e::watch_socket_handler(fd, secret_, hub_(), *request, options_);
      } else {
        ::close(fd);
      }
      ++done_;
    });
  }
}

WatchPluginClient::WatchPluginClient(uint16_t port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd_);
    // Marks the failed connection so that the destructor does not close the descriptor again.
    fd_ = -1;
    return;
  }
  set_receive_bound(fd_);
  for (size_t i = 0; i < np.size(); ++i) np[i] = static_cast<uint8_t>(0xA0 + i);
}

WatchPluginClient::~WatchPluginClient() {
  if (fd_ >= 0) ::close(fd_);
}

void WatchPluginClient::send_raw(std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    text.remove_prefix(static_cast<size_t>(n));
  }
}

// An override changes only the text sent. np keeps its value, and the later proofs and keys are
// still computed from it.
void WatchPluginClient::send_request(std::optional<std::string> np_hex) {
  const std::string hex = np_hex ? *np_hex : plugin::toHex(np.data(), np.size());
  send_raw(R"({"op":"e2e_watch","np":")" + hex + "\"}\n");
}

std::optional<std::string> WatchPluginClient::read_plain_line() { return read_line_from(fd_); }

// Accepts exactly two members, "mac" then "na", and recomputes the MAC over label, np and na. The
// keys are derived only after it matches, but na is already overwritten when it does not.
bool WatchPluginClient::read_challenge(std::string_view secret) {
  auto line = read_plain_line();
  if (!line) return false;
  auto v = json_read(*line);
  if (!v || !v->is_object() || v->members.size() != 2 || v->members[0].key != "mac" || v->members[1].key != "na") {
    return false;
  }
  std::vector<uint8_t> na_bytes;
  if (!plugin::fromHex(v->members[1].value.text, na_bytes) || na_bytes.size() != 16) return false;
  std::copy(na_bytes.begin(), na_bytes.end(), na.begin());
  std::vector<uint8_t> data(L::kWatchAppProofLabel.begin(), L::kWatchAppProofLabel.end());
  data.insert(data.end(), np.begin(), np.end());
  data.insert(data.end(), na.begin(), na.end());
  uint8_t mac[32];
  if (!plugin::hmacSha256(secret, data.data(), data.size(), mac)) return false;
  if (plugin::toHex(mac, 32) != v->members[0].value.text) return false;
  return plugin::deriveWatchKey(secret, L::kWatchAppToPluginLabel, np.data(), na.data(), app_to_plugin_) &&
         plugin::deriveWatchKey(secret, L::kWatchPluginToAppLabel, np.data(), na.data(), plugin_to_app_);
}

// Needs the na from read_challenge. The nonces are in the opposite order to the app's proof, na
// before np, and the label differs, so one side's proof cannot stand in for the other's.
std::string WatchPluginClient::proof_line(std::string_view secret) const {
  std::vector<uint8_t> data(L::kWatchPluginProofLabel.begin(), L::kWatchPluginProofLabel.end());
  data.insert(data.end(), na.begin(), na.end());
  data.insert(data.end(), np.begin(), np.end());
  uint8_t mac[32];
  plugin::hmacSha256(secret, data.data(), data.size(), mac);
  return R"({"mac":")" + plugin::toHex(mac, 32) + "\"}\n";
}

// True means that the proof was sent, not that the peer accepted it.
bool WatchPluginClient::handshake(std::string_view secret) {
  send_request();
  if (!read_challenge(secret)) return false;
  send_raw(proof_line(secret));
  return true;
}

void WatchPluginClient::send_sealed(std::string_view json) {
  std::string hex;
  if (plugin::sealWatchLine(plugin_to_app_, json, hex)) send_raw(hex + "\n");
}

// None covers a closed stream, the receive bound and a line that does not open alike; at_end helps
// to tell a close apart.
std::optional<std::string> WatchPluginClient::read_sealed() {
  auto line = read_plain_line();
  if (!line) return std::nullopt;
  std::string message;
  if (!plugin::openWatchLine(app_to_plugin_, *line, message)) return std::nullopt;
  return message;
}

// Consumes a byte if one is there and then answers false. A reset counts as the end, but running
// into the receive bound does not.
bool WatchPluginClient::at_end() {
  char c;
  for (;;) {
    const ssize_t n = ::recv(fd_, &c, 1, 0);
    if (n < 0 && errno == EINTR) continue;
    return n == 0 || (n < 0 && errno == ECONNRESET);
  }
}

}  // namespace hv::testing
