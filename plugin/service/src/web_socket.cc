#include "plugin/service/src/web_socket.h"

#include <netdb.h>

#include <atomic>
#include <cstring>
#include <boost/asio/connect.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "plugin/service/src/tls_stream.h"

namespace hv::plugin {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using asio::ip::tcp;
using boost::system::error_code;

namespace {

constexpr std::chrono::seconds kCloseGrace{1};

bool validPort(std::string_view digits, uint16_t& port) {
  if (digits.empty() || digits.size() > 5) return false;
  uint32_t v = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + uint32_t(c - '0');
  }
  if (v == 0 || v > 65535) return false;
  port = uint16_t(v);
  return true;
}

}  // namespace

std::optional<WebSocketUrl> parseWebSocketUrl(std::string_view url) {
  if (!url.starts_with("wss://")) return std::nullopt;
  std::string_view rest = url.substr(6);
  const size_t slash = rest.find('/');
  const std::string_view authority = rest.substr(0, slash);
  WebSocketUrl out;
  out.target = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
  const size_t colon = authority.find(':');
  out.host = std::string(authority.substr(0, colon));
  if (out.host.empty() || authority.find('@') != std::string_view::npos) return std::nullopt;
  if (colon != std::string_view::npos && !validPort(authority.substr(colon + 1), out.port)) return std::nullopt;
  for (char c : url) {
    if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7F) return std::nullopt;
  }
  return out;
}

// Shared with a lookup thread that may outlive the socket.
struct Lookup {
  std::mutex mu;
  std::function<void(std::vector<tcp::endpoint>)> done;  // cleared when the socket ends
};

struct WebSocket::Impl {
  explicit Impl(ServiceNet n) : net(std::move(n)) {}

  ServiceNet net;
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);
  websocket::stream<TlsStream> ws{io};
  asio::steady_timer deadline{io};
  std::thread thread;
  Handler handler;
  std::atomic<uint64_t> buffered{0};

  // Kit thread only.
  WebSocketUrl url;
  std::shared_ptr<Lookup> lookup;
  websocket::response_type response;
  beast::flat_buffer readBuffer;
  std::deque<std::pair<bool, std::string>> queue;
  bool open = false;
  bool writing = false;
  bool closeWanted = false;
  bool closeStarted = false;
  bool ended = false;
  uint16_t closeCode = 1000;

  void emit(const WebSocketEvent& e) {
    if (!handler) return;
    try {
      handler(e);
    } catch (...) {
      // A handler's fault must not end the kit thread.
    }
  }

  void finish() {
    if (ended) return;
    ended = true;
    if (lookup) {
      std::lock_guard lock(lookup->mu);
      lookup->done = nullptr;
    }
    deadline.cancel();
    ws.next_layer().shutdown();
    for (auto& item : queue) buffered -= item.second.size();
    queue.clear();
    work.reset();
  }

  // The last event of the socket.
  void end(const WebSocketEvent& e) {
    if (ended) return;
    emit(e);
    finish();
  }
  void fail(int status) { end({.kind = WebSocketEvent::Kind::kError, .httpStatus = status}); }
  void endWithClose(uint16_t code) { end({.kind = WebSocketEvent::Kind::kClose, .closeCode = code}); }

  void run(std::string text, std::chrono::milliseconds timeout) {
    const auto parsed = parseWebSocketUrl(text);
    if (!parsed) return fail(0);
    url = *parsed;
    deadline.expires_after(timeout);
    deadline.async_wait([this](error_code ec) {
      if (!ec && !open) fail(0);
    });
    if (const auto it = net.loopbackPorts.find(url.host); it != net.loopbackPorts.end()) {
      connect({tcp::endpoint(asio::ip::address_v4::loopback(), it->second)});
    } else {
      startLookup();
    }
    io.run();
  }

  // getaddrinfo cannot be cancelled, so it runs on a thread of its own that
  // may outlive this socket; it hands its answer over only while wanted.
  void startLookup() {
    lookup = std::make_shared<Lookup>();
    lookup->done = [this](std::vector<tcp::endpoint> endpoints) {
      asio::post(io, [this, endpoints = std::move(endpoints)] {
        if (endpoints.empty()) return fail(0);
        connect(endpoints);
      });
    };
    std::thread([l = lookup, host = url.host, port = std::to_string(url.port)] {
      addrinfo hints{};
      hints.ai_family = AF_UNSPEC;
      hints.ai_socktype = SOCK_STREAM;
      addrinfo* found = nullptr;
      std::vector<tcp::endpoint> endpoints;
      if (getaddrinfo(host.c_str(), port.c_str(), &hints, &found) == 0) {
        for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
          if (a->ai_family == AF_INET || a->ai_family == AF_INET6) {
            tcp::endpoint ep;
            std::memcpy(ep.data(), a->ai_addr, a->ai_addrlen);
            endpoints.push_back(ep);
          }
        }
        freeaddrinfo(found);
      }
      std::lock_guard lock(l->mu);
      if (l->done) l->done(std::move(endpoints));
    }).detach();
  }

  void connect(const std::vector<tcp::endpoint>& endpoints) {
    if (ended) return;
    asio::async_connect(ws.next_layer().socket(), endpoints, [this](error_code ec, const tcp::endpoint&) {
      if (ended) return;
      if (ec) return fail(0);
      error_code ignored;
      ws.next_layer().socket().set_option(tcp::no_delay(true), ignored);
      const auto trust = net.trustedCaPem.empty() ? TrustStore::system() : TrustStore::fromPem(net.trustedCaPem);
      if (ws.next_layer().setUp(url.host, trust)) return fail(0);
      ws.next_layer().asyncHandshake([this](error_code hec) {
        if (ended) return;
        if (hec) return fail(0);
        upgrade();
      });
    });
  }

  void upgrade() {
    ws.set_option(websocket::stream_base::decorator([](websocket::request_type& req) {
      req.erase(beast::http::field::user_agent);
    }));
    ws.read_message_max(kMaxMessage);
    ws.auto_fragment(false);
    ws.control_callback([this](websocket::frame_type kind, beast::string_view) {
      WebSocketEvent e;
      if (kind == websocket::frame_type::ping) {
        e.kind = WebSocketEvent::Kind::kPing;
      } else if (kind == websocket::frame_type::pong) {
        e.kind = WebSocketEvent::Kind::kPong;
      } else {
        return;
      }
      emit(e);
    });
    ws.async_handshake(response, url.host, url.target, [this](error_code ec) {
      if (ended) return;
      if (ec) return fail(ec == websocket::error::upgrade_declined ? int(response.result_int()) : 0);
      open = true;
      deadline.cancel();
      WebSocketEvent e;
      e.kind = WebSocketEvent::Kind::kOpen;
      emit(e);
      read();
      pump();
    });
  }

  void read() {
    ws.async_read(readBuffer, [this](error_code ec, size_t) {
      if (ended) return;
      if (ec) {
        if (closeStarted) return;  // the close handshake ends the socket
        if (ec == websocket::error::closed) return endWithClose(ws.reason().code);
        if (ec == websocket::error::message_too_big) return endWithClose(1009);
        if (ec == websocket::condition::protocol_violation) return endWithClose(1002);
        return endWithClose(1006);
      }
      const auto data = readBuffer.cdata();
      WebSocketEvent e;
      e.kind = WebSocketEvent::Kind::kMessage;
      e.binary = !ws.got_text();
      e.data = std::string_view(static_cast<const char*>(data.data()), data.size());
      e.wireSize = data.size();
      emit(e);
      readBuffer.clear();
      read();
    });
  }

  void pump() {
    if (ended || !open || writing) return;
    if (queue.empty()) {
      if (closeWanted && !closeStarted) startClose();
      return;
    }
    writing = true;
    ws.text(!queue.front().first);
    ws.async_write(asio::buffer(queue.front().second), [this](error_code ec, size_t) {
      writing = false;
      if (ended) return;
      buffered -= queue.front().second.size();
      queue.pop_front();
      if (ec) return;  // the read side reports the loss
      pump();
    });
  }

  void startClose() {
    closeStarted = true;
    ws.async_close(websocket::close_reason(closeCode), [this](error_code) { endWithClose(closeCode); });
  }

  void requestClose(uint16_t code) {
    if (ended || closeWanted) return;
    if (!open) return finish();
    closeWanted = true;
    closeCode = code;
    // A peer that stops reading must not hold the close back for long.
    deadline.expires_after(kCloseGrace);
    deadline.async_wait([this](error_code ec) {
      if (!ec) endWithClose(closeCode);
    });
    pump();
  }
};

WebSocket::WebSocket(ServiceNet net) : impl_(std::make_unique<Impl>(std::move(net))) {}

WebSocket::~WebSocket() {
  if (impl_->thread.joinable()) {
    close(1000);
    impl_->thread.join();
  }
}

void WebSocket::start(std::string url, std::chrono::milliseconds handshakeTimeout, Handler handler) {
  impl_->handler = std::move(handler);
  impl_->thread = std::thread([impl = impl_.get(), url = std::move(url), handshakeTimeout]() mutable {
    try {
      impl->run(std::move(url), handshakeTimeout);
    } catch (...) {
      // Nothing may leave this thread: the music host's process would end.
      impl->fail(0);
    }
  });
}

void WebSocket::send(bool binary, std::string payload) {
  impl_->buffered += payload.size();
  asio::post(impl_->io, [impl = impl_.get(), binary, payload = std::move(payload)]() mutable {
    if (impl->ended || impl->closeWanted) {
      impl->buffered -= payload.size();
      return;
    }
    impl->queue.emplace_back(binary, std::move(payload));
    impl->pump();
  });
}

void WebSocket::close(uint16_t code) {
  asio::post(impl_->io, [impl = impl_.get(), code] { impl->requestClose(code); });
}

uint64_t WebSocket::bufferedAmount() const { return impl_->buffered.load(); }

}  // namespace hv::plugin
