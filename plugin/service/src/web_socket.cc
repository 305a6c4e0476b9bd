#include "plugin/service/src/web_socket.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <boost/asio/connect.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "base/handover_stack.h"
#include "base/thread_name.h"
#include "platform/realtime/thread_priority.h"
#include "plugin/service/src/dial.h"
#include "plugin/service/src/tls_stream.h"
#include "plugin/service/src/web_socket_rules.h"

namespace hv::plugin {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using asio::ip::tcp;
using boost::system::error_code;

namespace {

constexpr std::chrono::seconds kCloseGrace{1};

}  // namespace

std::optional<WebSocketUrl> parseWebSocketUrl(std::string_view url) { return parseSecureUrl(url, "wss"); }

uint16_t closeCodeAfterRead(const error_code& ec, uint16_t peerCode) {
  if (ec == websocket::error::closed) return peerCode;
  if (ec == websocket::error::message_too_big) return 1009;
  if (ec == websocket::error::bad_frame_payload) return 1007;  // text that is not UTF-8
  if (ec == websocket::condition::protocol_violation) return 1002;
  return 1006;
}

struct WebSocket::Impl {
  using Item = std::pair<bool, std::string>;  // binary, payload

  explicit Impl(ServiceNet n) : net(std::move(n)) {
    const int fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (fd < 0) return;
    error_code ec;
    sendsWaiting.assign(fd, ec);
    if (ec) {
      ::close(fd);
    } else {
      wakeFd = fd;
    }
  }

  ServiceNet net;
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);
  websocket::stream<TlsStream> ws{io};
  asio::steady_timer deadline{io};
  std::thread thread;
  Handler handler;
  std::atomic<uint64_t> buffered{0};

  // Messages from other threads come through `handedOver` and a wake-up on
  // the eventfd `sendsWaiting`, not through asio::post: a post wakes the kit
  // thread while it holds the io_context's lock, so a sender of ordinary
  // priority that lost its core there (to the very thread it woke, on a busy
  // machine) kept the real-time kit thread waiting on that lock for
  // milliseconds. The hand-over takes no lock: a sender pushes onto a
  // lock-free stack, newest first, and the kit thread takes it whole, so it
  // never waits for a sender, whatever that sender's priority.
  HandoverStack<Item> handedOver;
  asio::posix::stream_descriptor sendsWaiting{io};
  int wakeFd = -1;  // owned by sendsWaiting; set by the constructor only; -1 if none (posts instead)

  // Kit thread only.
  WebSocketUrl url;
  Dial dial{io, net};
  websocket::response_type response;
  beast::flat_buffer readBuffer;
  std::deque<Item> queue;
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
    dial.cancel();
    deadline.cancel();
    ws.next_layer().shutdown();
    boost::system::error_code ignored;
    sendsWaiting.cancel(ignored);
    takeHandedOver();
    for (auto& item : queue) buffered -= item.second.size();
    queue.clear();
    work.reset();
  }

  // [any]
  void handOver(bool binary, std::string payload) {
    buffered += payload.size();
    // A stack that held messages has its wake-up on the way: the kit thread
    // reads the eventfd (or runs the post) before it takes the stack.
    if (!handedOver.push({binary, std::move(payload)})) return;
    if (wakeFd >= 0) {
      (void)::eventfd_write(wakeFd, 1);
    } else {
      asio::post(io, [this] { takeHandedOver(); });
    }
  }

  void awaitSends() {
    if (wakeFd < 0) return;
    sendsWaiting.async_wait(asio::posix::descriptor_base::wait_read, [this](error_code ec) {
      if (ec || ended) return;
      eventfd_t wakes = 0;
      (void)::eventfd_read(wakeFd, &wakes);
      takeHandedOver();
      awaitSends();
    });
  }

  // Moves what senders handed over into the write queue, in their order.
  void takeHandedOver() {
    handedOver.take_all([this](Item& item) {
      if (ended || closeWanted) {
        buffered -= item.second.size();
      } else {
        queue.push_back(std::move(item));
      }
    });
    pump();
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
    awaitSends();
    deadline.expires_after(timeout);
    deadline.async_wait([this](error_code ec) {
      if (!ec && !open) fail(0);
    });
    dial.start(ws.next_layer().socket(), url.host, url.port, [this](error_code ec) {
      if (ended) return;
      if (ec) return fail(0);
      secure();
    });
    io.run();
  }

  void secure() {
    if (ws.next_layer().setUp(url.host, trustStoreFor(net))) return fail(0);
    ws.next_layer().asyncHandshake([this](error_code ec) {
      if (ended) return;
      if (ec) return fail(0);
      upgrade();
    });
  }

  void upgrade() {
    applyClientRules(ws);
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
        return endWithClose(closeCodeAfterRead(ec, ws.reason().code));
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
    takeHandedOver();  // what was sent before the close goes out ahead of it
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
    set_current_thread_name("hv-plugin-ws");
    // It writes the sound frames: ahead of the host's ordinary work.
    platform::raise_current_thread(platform::PriorityRole::kVoiceNet);
    try {
      impl->run(std::move(url), handshakeTimeout);
    } catch (...) {
      // Nothing may leave this thread: the music host's process would end.
      impl->fail(0);
    }
  });
}

void WebSocket::send(bool binary, std::string payload) { impl_->handOver(binary, std::move(payload)); }

void WebSocket::close(uint16_t code) {
  asio::post(impl_->io, [impl = impl_.get(), code] { impl->requestClose(code); });
}

uint64_t WebSocket::bufferedAmount() const { return impl_->buffered.load(); }

}  // namespace hv::plugin
