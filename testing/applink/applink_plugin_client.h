// AppLinkPluginClient: a DAW plug-in's end of one app-link connection, for
// the desktop program's tests: connects to 127.0.0.1, sends bytes as they are
// (a request line, a part of one, a trickle), and reads the one reply line or
// sees the connection closed without one. Reads wait at most the notifier's
// bound, so a broken test fails instead of hanging. [test thread]
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace hv::testing {

class AppLinkPluginClient {
 public:
  explicit AppLinkPluginClient(uint16_t port);
  ~AppLinkPluginClient();
  AppLinkPluginClient(const AppLinkPluginClient&) = delete;
  AppLinkPluginClient& operator=(const AppLinkPluginClient&) = delete;

  bool connected() const { return fd_ >= 0; }
  // False once the server has closed its side.
  bool send(std::string_view bytes);
  // The reply line without its "\n"; none when the server closed without one.
  std::optional<std::string> reply();

  // Sends a space every `gap` until the server closes the connection (at
  // most the notifier's bound); returns how long that took.
  std::chrono::milliseconds trickle(std::chrono::milliseconds gap);

  // One request: connects, sends `line` and "\n", reads the reply.
  static std::optional<std::string> request(uint16_t port, std::string_view line);

 private:
  int fd_ = -1;
};

}  // namespace hv::testing
