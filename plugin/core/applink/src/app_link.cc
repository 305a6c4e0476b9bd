/*
 * Sends one JSON request line to a desktop program over loopback TCP and reads one JSON reply
 * line. appLinkRequest drives it: it reads port and secret from the link file, connects, checks
 * which user owns the listener, and only then writes the secret. One deadline, fixed at the start,
 * bounds every socket wait. The client record is the only state kept between requests; it sits
 * behind appLinkClientLock and is copied into each request once it has been set.
 */
#include "plugin/core/applink/app_link.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/env.h"
#include "base/file_io.h"
#include "base/json.h"
#include "base/mutex.h"
#include "base/secure_wipe.h"
#include "base/utf8.h"
#include "platform/tcp_owner/tcp_owner.h"

namespace hv::plugin {

using nlohmann::json;

namespace {

Mutex appLinkClientLock;
std::optional<json> pluginClientInfo GUARDED_BY(appLinkClientLock);

void wipe(std::string& text) { secure_wipe(text.data(), text.size()); }

// The cut is in bytes but keeps UTF-8 characters whole: 39 letters followed by a two-byte
// character give 39 bytes, not 40.
std::string clientText(std::string_view text) {
  std::string out(utf8_truncate_bytes(text, 40));
  for (char& c : out) {
    // The cast matters where char is signed: bytes of 0x80 and above would be negative there and
    // be blanked as control characters.
    if (static_cast<unsigned char>(c) < 0x20) c = ' ';
  }
  return out;
}

// A loopback socket that closes itself; every wait ends at `deadline`.
class Connection {
 public:
  explicit Connection(Clock::TimePoint deadline) : deadline_(deadline) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  }
  ~Connection() {
    if (fd_ >= 0) ::close(fd_);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  bool connect(uint16_t port) {
    if (fd_ < 0) return false;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0) return true;
    // A non-blocking connect normally reports EINPROGRESS. The socket turns writable on failure as
    // well as on success, so SO_ERROR below tells the two apart.
    if (errno != EINPROGRESS || !wait(POLLOUT)) return false;
    int error = 0;
    socklen_t len = sizeof error;
    return ::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &len) == 0 && error == 0;
  }

  int fd() const { return fd_; }

  bool sendAll(std::string_view data) {
    while (!data.empty()) {
      // MSG_NOSIGNAL turns a write to a closed peer into an error; without it SIGPIPE could end
      // the host process.
      const ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (n > 0) {
        data.remove_prefix(size_t(n));
      } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
        if (!wait(POLLOUT)) return false;
      } else {
        return false;
      }
    }
    return true;
  }

  // Reads up to the first "\n"; false on a close, an error, the deadline or too much.
  bool readLine(std::string& into) {
    char piece[4096];
    while (into.find('\n') == std::string::npos) {
      // Checked before each read, so the buffer can pass the limit by at most one piece of 4096
      // bytes.
      if (into.size() > kMaxAppLinkReply) return false;
      const ssize_t n = ::recv(fd_, piece, sizeof piece, 0);
      if (n > 0) {
        into.append(piece, size_t(n));
      } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
        if (!wait(POLLIN)) return false;
      } else {
        return false;
      }
    }
    return true;
  }

 private:
  bool wait(short events) {
    // The time left is worked out anew for each wait, so many short waits cannot add up to more
    // than the deadline. Less than a millisecond left rounds down to 0 and counts as over.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - SystemClock::instance().now());
    if (left.count() <= 0) return false;
    pollfd p{fd_, events, 0};
    return ::poll(&p, 1, int(left.count())) == 1;
  }

  int fd_ = -1;
  Clock::TimePoint deadline_;
};

}  // namespace

std::filesystem::path appLinkFilePath() { return app_data_dir() / kAppLinkFileName; }

// Takes the address from the connected socket itself and compares the listener's owner with this
// process's effective user. An owner that cannot be found counts as foreign. Call it after connect
// and before anything is sent.
bool appLinkListenerIsOurs(int fd) {
  sockaddr_in peer{};
  socklen_t len = sizeof peer;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0 || peer.sin_family != AF_INET) return false;
  const std::optional<uid_t> owner = platform::tcp_listener_owner(peer);
  return owner && *owner == ::geteuid();
}

std::optional<AppLinkFile> readAppLinkFile(const std::filesystem::path& path) {
  auto text = read_file(path, kMaxAppLinkFile);
  if (!text) return std::nullopt;
  auto out = parseAppLinkFile(*text);
  // The parsed result holds its own copy of the secret, so the raw text can be erased here whether
  // or not parsing succeeded.
  wipe(*text);
  return out;
}

std::optional<AppLinkFile> parseAppLinkFile(std::string_view text) {
  if (text.size() > kMaxAppLinkFile) return std::nullopt;
  auto doc = json_parse(text);
  if (!doc || !doc->is_object()) return std::nullopt;
  std::optional<AppLinkFile> out;
  const auto port = doc->find("port");
  const auto secret = doc->find("secret");
  if (port != doc->end() && port->is_number_integer() && secret != doc->end() && secret->is_string()) {
    // For an unsigned value, 0 - 1 wraps to the largest uint64_t and fails, 65535 gives 65534 and
    // passes, and 65536 gives 65535 and fails.
    const bool portOk = port->is_number_unsigned() ? port->get<uint64_t>() - 1 < 65535
                                                   : port->get<int64_t>() >= 1 && port->get<int64_t>() <= 65535;
    const auto& s = secret->get_ref<const std::string&>();
    if (portOk && s.size() >= 32) out = AppLinkFile{uint16_t(port->get<int64_t>()), s};
  }
  // Erases the JSON document's copy of the secret, also when the port or the length was refused.
  if (secret != doc->end() && secret->is_string()) wipe(secret->get_ref<std::string&>());
  return out;
}

// Fills `status` and `body` only after every check has passed. A missing body becomes "{}", and a
// present one is written out again as compact JSON, so its spacing may differ from what was
// received.
bool parseAppLinkReply(std::string_view line, int32_t& status, std::string& body) {
  auto doc = json_parse(line);
  if (!doc || !doc->is_object()) return false;
  const auto s = doc->find("status");
  if (s == doc->end() || !s->is_number_integer()) return false;
  // Unsigned values are compared as unsigned, since one above INT64_MAX would turn negative as
  // int64_t and could slip into the range.
  if (s->is_number_unsigned() ? s->get<uint64_t>() > uint64_t(INT32_MAX)
                              : s->get<int64_t>() < INT32_MIN || s->get<int64_t>() > INT32_MAX) {
    return false;
  }
  const auto b = doc->find("body");
  status = int32_t(s->get<int64_t>());
  body = b == doc->end() ? "{}" : json_compact(*b);
  return true;
}

void setAppLinkClient(std::string_view daw, std::string_view mode, std::string_view version) {
  // Any mode other than exactly "send" is stored as "receive", "Send" included. The record is
  // built before the lock is taken, so the lock covers just the move.
  json info{{"daw", clientText(daw)}, {"mode", mode == "send" ? "send" : "receive"}, {"ver", clientText(version)}};
  MutexLock lock(appLinkClientLock);
  pluginClientInfo = std::move(info);
}

// Returns an empty string while no client is set, which the transport ticker treats like any mode
// other than "send".
std::string appLinkClientMode() {
  MutexLock lock(appLinkClientLock);
  if (!pluginClientInfo) return {};
  const auto it = pluginClientInfo->find("mode");
  return it != pluginClientInfo->end() && it->is_string() ? it->get<std::string>() : std::string();
}

void resetAppLinkClient() {
  MutexLock lock(appLinkClientLock);
  pluginClientInfo.reset();
}

bool appLinkRequest(std::string_view op, std::string_view argsJson, int32_t& status, std::string& body,
                    std::chrono::milliseconds timeout) {
  try {
    const auto deadline = SystemClock::instance().now() + timeout;
    auto args = json_parse(argsJson);
    auto link = readAppLinkFile(appLinkFilePath());
    if (!link) return false;
    Connection connection(deadline);
    if (!connection.connect(link->port) || !appLinkListenerIsOurs(connection.fd())) {
      wipe(link->secret);
      return false;
    }
    json request{{"v", 1}, {"secret", link->secret}, {"op", op}};
    wipe(link->secret);
    // Merged after the fixed keys, so an argument can replace "v", "op" or even "secret".
    // Arguments that are no JSON object are left out and the request still goes.
    if (args && args->is_object()) {
      for (auto& [key, value] : args->items()) request[key] = value;
    }
    {
      MutexLock lock(appLinkClientLock);
      // Set after the arguments, so a stored record wins over an argument named "client".
      if (pluginClientInfo) request["client"] = *pluginClientInfo;
    }
    std::string line = json_compact(request) + "\n";
    // An argument may have replaced the secret with another type, for which get_ref would throw.
    if (request["secret"].is_string()) wipe(request["secret"].get_ref<std::string&>());
    const bool sent = connection.sendAll(line);
    wipe(line);
    std::string reply;
    if (!sent || !connection.readLine(reply)) return false;
    return parseAppLinkReply(std::string_view(reply).substr(0, reply.find('\n')), status, body);
  } catch (...) {
    // Nothing may leave the worker or reporter thread of the music host.
    return false;
  }
}

bool appLinkCall(std::string_view op, std::string_view sid, int32_t& status, std::string& body,
                 std::chrono::milliseconds timeout) {
  // An empty id leaves the "sid" key out altogether instead of sending an empty string.
  const std::string args = sid.empty() ? "{}" : json_compact(json{{"sid", sid}});
  return appLinkRequest(op, args, status, body, timeout);
}

}  // namespace hv::plugin
