// A DAW plug-in's end of the watch link, for tests: connects over loopback
// TCP, sends the "e2e_watch" request, checks the desktop program's proof,
// answers with its own, and then seals and opens lines with the plug-in's
// own crypto. WatchListener plays the app link: it accepts connections, reads
// each request line and hands the connection to watch_socket_handler on a
// thread of its own. Reads wait at most the notifier's bound, so a broken
// test fails instead of hanging.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "desktop/e2e/watch/watch_server.h"
#include "plugin/core/sframe/watch_line.h"

namespace hv::testing {

class WatchListener {
 public:
  // Serves each accepted connection with `hub()` at that moment.
  WatchListener(std::string secret, std::function<std::shared_ptr<e2e::WatchHub>()> hub,
                e2e::WatchServerOptions options);
  ~WatchListener();  // stops accepting and waits for every handler
  uint16_t port() const { return port_; }
  int handlers_done() const { return done_.load(); }

 private:
  void accept_loop();
  std::string secret_;
  std::function<std::shared_ptr<e2e::WatchHub>()> hub_;
  e2e::WatchServerOptions options_;
  int listen_fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> done_{0};
  std::mutex mu_;
  std::vector<std::thread> handlers_;
  std::thread acceptor_;
};

class WatchPluginClient {
 public:
  explicit WatchPluginClient(uint16_t port);
  ~WatchPluginClient();

  bool connected() const { return fd_ >= 0; }
  void send_raw(std::string_view text);
  // The request line with this np text (lower-case hex of `np_` unless given).
  void send_request(std::optional<std::string> np_hex = std::nullopt);
  // One plain line without its newline; nothing at the end of the stream.
  std::optional<std::string> read_plain_line();
  // Reads the challenge and checks its proof; then derives both keys.
  bool read_challenge(std::string_view secret);
  // The plug-in's proof line for the challenge read.
  std::string proof_line(std::string_view secret) const;
  // Full handshake up to (not including) the hello.
  bool handshake(std::string_view secret);
  void send_sealed(std::string_view json);
  // A sealed line that opens under the expected counter, or nothing at the
  // end of the stream (or when the line does not open).
  std::optional<std::string> read_sealed();
  // True when the desktop end closed the connection without another byte.
  bool at_end();

  std::array<uint8_t, 16> np{};
  std::array<uint8_t, 16> na{};

 private:
  int fd_ = -1;
  std::string buffered_;
  plugin::WatchKey app_to_plugin_;
  plugin::WatchKey plugin_to_app_;
};

}  // namespace hv::testing
