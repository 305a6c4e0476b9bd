/*
 * Plays the client over one blocking loopback socket, opened by the constructor and closed by the
 * destructor. A failed connect leaves fd_ at -1, so check connected() before sending or reading.
 * The static request() runs the whole sequence on a temporary client.
 */
#include "testing/applink/applink_plugin_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "testing/notifier.h"

namespace hv::testing {

AppLinkPluginClient::AppLinkPluginClient(uint16_t port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    return;
  }
  timeval tv{};
  // The count is used as whole seconds. The limit holds for each recv, not for a whole reply.
  tv.tv_sec = kWaitBound.count();
  ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

AppLinkPluginClient::~AppLinkPluginClient() {
  if (fd_ >= 0) ::close(fd_);
}

bool AppLinkPluginClient::send(std::string_view bytes) {
  while (!bytes.empty()) {
    // send may take only part of the bytes, so the rest goes round again.
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

std::optional<std::string> AppLinkPluginClient::reply() {
  std::string line;
  char c;
  for (;;) {
    // Reading single bytes leaves whatever follows the newline in the socket. Close, timeout and
    // error all give none, and a partial line is dropped.
    const ssize_t n = ::recv(fd_, &c, 1, 0);
    if (n <= 0) return std::nullopt;
    if (c == '\n') return line;
    line.push_back(c);
  }
}

std::chrono::milliseconds AppLinkPluginClient::trickle(std::chrono::milliseconds gap) {
  const auto start = std::chrono::steady_clock::now();
  const auto since = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  };
  while (since() < kWaitBound) {
    if (!send(" ")) break;
    // The wait ends early when the server closes its side.
    pollfd p{fd_, POLLIN | POLLRDHUP, 0};
    // The poll doubles as the gap between spaces. A reply byte also ends the trickle, not only a
    // close.
    if (::poll(&p, 1, static_cast<int>(gap.count())) > 0) break;
  }
  return since();
}

std::optional<std::string> AppLinkPluginClient::request(uint16_t port, std::string_view line) {
  AppLinkPluginClient client(port);
  if (!client.connected() || !client.send(std::string(line) + "\n")) return std::nullopt;
  return client.reply();
}

}  // namespace hv::testing
