// TlsStream: TLS 1.2 on mbedTLS over a non-blocking TCP socket, with the
// asynchronous read_some/write_some that Beast's stream concept asks, so that
// Beast's WebSocket and HTTP code run over it. Every operation runs on the
// one thread that runs the io_context; the TLS context is never shared. The
// trust rule is the plug-in's (tls_trust.h).
#pragma once

#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/bind_handler.hpp>
#include <boost/beast/websocket/teardown.hpp>

#include <memory>
#include <string>
#include <type_traits>

#include "plugin/service/service_net.h"
#include "plugin/service/src/tls_trust.h"

namespace hv::plugin {

class TlsStream {
 public:
  using executor_type = boost::asio::io_context::executor_type;
  using error_code = boost::system::error_code;
  enum class Want { kNone, kRead, kWrite };

  explicit TlsStream(boost::asio::io_context& io);
  ~TlsStream();
  TlsStream(TlsStream&&) = delete;

  executor_type get_executor() noexcept { return io_.get_executor(); }
  boost::asio::ip::tcp::socket& socket() { return socket_; }

  // Sets up TLS for a connected socket: `host` is the name indication and
  // the name checked; `trust` the authorities.
  error_code setUp(const std::string& host, std::shared_ptr<const TrustStore> trust);
  // Runs the handshake; the handler gets the outcome.
  template <class Handler>
  void asyncHandshake(Handler handler) {
    error_code ec;
    Want want = Want::kNone;
    if (handshakeNow(ec, want) || ec) return std::move(handler)(ec);
    wait(want, [this, h = std::move(handler)](error_code wec) mutable {
      if (wec) return std::move(h)(wec);
      asyncHandshake(std::move(h));
    });
  }
  // A close notice, sent if the socket takes it now, then the socket closed.
  void shutdown();

  template <class Buffers, class Handler>
  auto async_read_some(const Buffers& buffers, Handler&& handler) {
    return boost::asio::async_initiate<Handler, void(error_code, std::size_t)>(
        [self = this](auto h, const Buffers& b) {
          self->step(boost::asio::mutable_buffer(first(b)), std::move(h), true);
        },
        handler, buffers);
  }
  template <class Buffers, class Handler>
  auto async_write_some(const Buffers& buffers, Handler&& handler) {
    return boost::asio::async_initiate<Handler, void(error_code, std::size_t)>(
        [self = this](auto h, const Buffers& b) {
          self->step(boost::asio::const_buffer(first(b)), std::move(h), true);
        },
        handler, buffers);
  }

 private:
  // The first buffer that is not empty: read_some and write_some may move less than all.
  template <class Buffers>
  static auto first(const Buffers& b) {
    using Buffer = std::decay_t<decltype(*boost::asio::buffer_sequence_begin(b))>;
    for (auto it = boost::asio::buffer_sequence_begin(b); it != boost::asio::buffer_sequence_end(b); ++it) {
      const Buffer one = *it;
      if (one.size() > 0) return one;
    }
    return Buffer();
  }
  template <class Handler>
  void finish(Handler h, error_code ec, size_t n, bool initiating) {
    // An initiating call never completes inline.
    if (initiating) {
      boost::asio::post(io_, boost::beast::bind_front_handler(std::move(h), ec, n));
    } else {
      std::move(h)(ec, n);
    }
  }
  // One try of a read or a write; on "want" it waits for the socket and tries again.
  template <class Buffer, class Handler>
  void step(Buffer buf, Handler h, bool initiating) {
    error_code ec;
    Want want = Want::kNone;
    size_t n = 0;
    if (buf.size() > 0) {
      if constexpr (std::is_same_v<Buffer, boost::asio::mutable_buffer>) {
        n = readNow(buf.data(), buf.size(), ec, want);
      } else {
        n = writeNow(buf.data(), buf.size(), ec, want);
      }
    }
    if (want == Want::kNone) return finish(std::move(h), ec, n, initiating);
    wait(want, [this, buf, h = std::move(h)](error_code wec) mutable {
      if (wec) return finish(std::move(h), wec, 0, false);
      step(buf, std::move(h), false);
    });
  }
  template <class Handler>
  void wait(Want want, Handler h) {
    socket_.async_wait(want == Want::kRead ? boost::asio::socket_base::wait_read
                                           : boost::asio::socket_base::wait_write,
                       std::move(h));
  }

  bool handshakeNow(error_code& ec, Want& want);
  size_t readNow(void* data, size_t len, error_code& ec, Want& want);
  size_t writeNow(const void* data, size_t len, error_code& ec, Want& want);

  struct Tls;
  boost::asio::io_context& io_;
  boost::asio::ip::tcp::socket socket_;
  std::unique_ptr<Tls> tls_;
};

// The authorities a connection in `net` trusts.
inline std::shared_ptr<const TrustStore> trustStoreFor(const ServiceNet& net) {
  return net.trustedCaPem.empty() ? TrustStore::system() : TrustStore::fromPem(net.trustedCaPem);
}

// How Beast's WebSocket ends the connection under it.
void beast_close_socket(TlsStream& stream);
void teardown(boost::beast::role_type role, TlsStream& stream, boost::system::error_code& ec);
template <class Handler>
void async_teardown(boost::beast::role_type, TlsStream& stream, Handler&& handler) {
  stream.shutdown();
  boost::asio::post(stream.get_executor(),
                    boost::beast::bind_front_handler(std::forward<Handler>(handler), boost::system::error_code()));
}

}  // namespace hv::plugin
