// The relay double's end of a TCP connection: a stream over a socket that
// reads with recvmsg and keeps the kernel's receive time of the data each
// read returned. A message's arrival is then when its bytes reached the
// relay's socket, not when the double's thread got round to reading them: on
// a busy machine the two differ by the double's own scheduling delay.
// [the double's network thread]
#pragma once

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/websocket/teardown.hpp>

#include <cstdint>
#include <utility>

namespace hv::testing {

class StampedSocket {
 public:
  using executor_type = boost::asio::ip::tcp::socket::executor_type;
  using lowest_layer_type = boost::asio::ip::tcp::socket::lowest_layer_type;

  explicit StampedSocket(boost::asio::ip::tcp::socket socket);

  executor_type get_executor() { return socket_.get_executor(); }
  boost::asio::ip::tcp::socket& socket() { return socket_; }
  lowest_layer_type& lowest_layer() { return socket_.lowest_layer(); }
  // The kernel's receive time of the data of the last read, on the media
  // clock (media_clock_us); 0 before the first read.
  uint64_t last_receive_us() const { return last_receive_us_; }

  template <class MutableBuffers, class Token>
  auto async_read_some(const MutableBuffers& buffers, Token&& token) {
    return boost::asio::async_initiate<Token, void(boost::system::error_code, size_t)>(
        [this](auto handler, const MutableBuffers& buffers) {
          // this-> spelled out: clang 14 takes a dependent member call in a
          // generic lambda for one that does not use the capture.
          this->read_when_ready(boost::asio::buffer(*boost::asio::buffer_sequence_begin(buffers)),
                                std::move(handler), /*first=*/true);
        },
        token, buffers);
  }

  template <class ConstBuffers, class Token>
  auto async_write_some(const ConstBuffers& buffers, Token&& token) {
    return socket_.async_write_some(buffers, std::forward<Token>(token));
  }

 private:
  // Reads at once when data waits, else after the socket reports it readable.
  // Only the first buffer of a sequence is filled, as a read may return less.
  template <class Handler>
  void read_when_ready(boost::asio::mutable_buffer buffer, Handler handler, bool first) {
    boost::system::error_code ec;
    size_t n = 0;
    if (receive(buffer, ec, n)) {
      auto ex = boost::asio::get_associated_executor(handler, socket_.get_executor());
      auto done = [handler = std::move(handler), ec, n]() mutable { std::move(handler)(ec, n); };
      // A completion never runs inside the call that started the read.
      if (first) {
        boost::asio::post(ex, std::move(done));
      } else {
        boost::asio::dispatch(ex, std::move(done));
      }
      return;
    }
    socket_.async_wait(boost::asio::ip::tcp::socket::wait_read,
                       [this, buffer, handler = std::move(handler)](boost::system::error_code wec) mutable {
                         if (wec) {
                           auto ex = boost::asio::get_associated_executor(handler, socket_.get_executor());
                           boost::asio::dispatch(ex, [handler = std::move(handler), wec]() mutable {
                             std::move(handler)(wec, 0);
                           });
                           return;
                         }
                         read_when_ready(buffer, std::move(handler), false);
                       });
  }

  // One recvmsg without waiting: true when it finished the read (data, end of
  // stream or an error), false when nothing waits yet.
  bool receive(boost::asio::mutable_buffer buffer, boost::system::error_code& ec, size_t& n);

  boost::asio::ip::tcp::socket socket_;
  uint64_t last_receive_us_ = 0;
};

// How Beast closes the stream (a time-out, a failed close) and ends it after
// the WebSocket closing handshake: as the TCP socket beneath.
inline void beast_close_socket(StampedSocket& s) {
  boost::system::error_code ec;
  s.socket().close(ec);
}
inline void teardown(boost::beast::role_type role, StampedSocket& s, boost::system::error_code& ec) {
  boost::beast::websocket::teardown(role, s.socket(), ec);
}
template <class Handler>
void async_teardown(boost::beast::role_type role, StampedSocket& s, Handler&& handler) {
  boost::beast::websocket::async_teardown(role, s.socket(), std::forward<Handler>(handler));
}

}  // namespace hv::testing
