// WebSocket: the plug-in's client socket to the relay, Beast's WebSocket over
// our TlsStream. One kit thread per socket owns the connection and the TLS
// context and delivers every event; sends from other threads are queued to
// it. One deadline covers lookup, connect, TLS and upgrade; there is no
// automatic reconnection, extension, extra header or subprotocol. Pings from
// the server are answered; messages above 1 MiB close the socket with 1009,
// a masked or malformed server frame with 1002. Closing never waits on a
// stuck lookup or connect. The URL carries a secret and is never logged.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "plugin/service/service_net.h"
#include "plugin/service/src/secure_url.h"

namespace hv::plugin {

struct WebSocketEvent {
  enum class Kind { kMessage, kOpen, kClose, kError, kPing, kPong };
  Kind kind = Kind::kError;
  bool binary = false;
  std::string_view data;  // kMessage; valid during the call
  size_t wireSize = 0;    // kMessage
  uint16_t closeCode = 0;  // kClose: the peer's code, 1006 for a lost connection
  int httpStatus = 0;      // kError: the status of a refused upgrade, else 0
};

using WebSocketUrl = SecureUrl;
std::optional<WebSocketUrl> parseWebSocketUrl(std::string_view url);

class WebSocket {
 public:
  using Handler = std::function<void(const WebSocketEvent&)>;
  static constexpr size_t kMaxMessage = 1 << 20;

  explicit WebSocket(ServiceNet net = {});
  // Closes with 1000 when open (waiting at most a second for the close
  // handshake) and joins the kit thread. [owner]
  ~WebSocket();
  WebSocket(const WebSocket&) = delete;
  WebSocket& operator=(const WebSocket&) = delete;

  // Starts the kit thread, which connects and then reports through
  // `handler` (on the kit thread). Call once. [owner]
  void start(std::string url, std::chrono::milliseconds handshakeTimeout, Handler handler);
  // Queues one message; it leaves once the socket is open. [any]
  void send(bool binary, std::string payload);
  // Sends what is queued, then the close frame with `code`. [any]
  void close(uint16_t code);
  // Bytes queued and not yet handed to TLS. [any]
  uint64_t bufferedAmount() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace hv::plugin
