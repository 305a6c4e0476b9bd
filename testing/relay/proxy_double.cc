/*
 * Runs an accept loop and one coroutine per client on a single io_context thread. Each client
 * coroutine reads a request head, records it, takes a copy of the script, answers from that copy,
 * and then either holds the connection or pumps bytes both ways to the target. The constructor
 * listens before it starts the thread, so the port is known and clients can connect as soon as it
 * returns. The test's thread meets the network thread only in the script, the request list and the
 * connection count, all under one mutex.
 */
#include "testing/relay/proxy_double.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <mutex>
#include <thread>

namespace hv::testing {

namespace asio = boost::asio;
using asio::awaitable;
using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;

namespace {
constexpr auto kProxyTuple = asio::as_tuple(asio::use_awaitable);

// Copies one direction until either side fails or `from` ends, then shuts down only the sending
// half of `to`. The opposite pump keeps running, so a client that half-closes still gets the rest
// of the answer.
awaitable<void> pump(tcp::socket& from, tcp::socket& to) {
  char buf[16384];
  for (;;) {
    auto [ec, n] = co_await from.async_read_some(asio::buffer(buf), kProxyTuple);
    if (ec) break;
    auto [wec, wn] = co_await asio::async_write(to, asio::buffer(buf, n), kProxyTuple);
    if (wec) break;
  }
  boost::system::error_code ignored;
  to.shutdown(tcp::socket::shutdown_send, ignored);
}
}  // namespace

struct ProxyDouble::Impl {
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::thread thread;
  uint16_t target_port = 0;
  mutable std::mutex mu;
  ProxyScript script;
  std::vector<std::string> requests;
  size_t connections = 0;

  awaitable<void> serve(tcp::socket client) {
    asio::streambuf buf;
    auto [ec, n] = co_await asio::async_read_until(client, buf, "\r\n\r\n", kProxyTuple);
    if (ec) co_return;
    std::string head(asio::buffers_begin(buf.data()), asio::buffers_begin(buf.data()) + n);
    // The read may have gone past the blank line; what stays in `buf` is the client's early tunnel
    // data.
    buf.consume(n);
    ProxyScript s;
    {
      // The copy lets the slow reply run without the lock; a later set_script() affects only heads
      // read after it.
      std::lock_guard lock(mu);
      requests.push_back(head);
      s = script;
    }
    // With a 10 ms pause the 39-byte default head takes about 390 ms.
    if (s.byte_pause.count() > 0) {
      for (char c : s.head) {
        asio::steady_timer t(io, s.byte_pause);
        co_await t.async_wait(kProxyTuple);
        auto [wec, wn] = co_await asio::async_write(client, asio::buffer(&c, 1), kProxyTuple);
        if (wec) co_return;
      }
    } else {
      // The extra bytes leave in the same write as the head.
      const std::string all = s.head + s.after_head;
      auto [wec, wn] = co_await asio::async_write(client, asio::buffer(all), kProxyTuple);
      if (wec) co_return;
    }
    if (!s.tunnel) {
      // Keep the connection open until the client gives up.
      char c;
      // One read is enough: it returns on a byte, end of stream or an error, and leaving the
      // coroutine closes the socket.
      co_await client.async_read_some(asio::buffer(&c, 1), kProxyTuple);
      co_return;
    }
    tcp::socket upstream(io);
    // The head has already gone out, so an unreachable target looks to the client like a tunnel
    // that closes at once.
    auto [cec] = co_await upstream.async_connect(
        tcp::endpoint(asio::ip::make_address("127.0.0.1"), target_port), kProxyTuple);
    if (cec) co_return;
    // Bytes the client sent along with its head go on to the target.
    if (buf.size() > 0) co_await asio::async_write(upstream, buf.data(), kProxyTuple);
    // Both pumps refer to sockets in this frame, so the coroutine waits for both to end.
    co_await (pump(client, upstream) && pump(upstream, client));
  }

  awaitable<void> accept_loop() {
    for (;;) {
      auto [ec, socket] = co_await acceptor.async_accept(kProxyTuple);
      if (ec) co_return;
      {
        std::lock_guard lock(mu);
        ++connections;
      }
      asio::co_spawn(io, serve(std::move(socket)), asio::detached);
    }
  }
};

ProxyDouble::ProxyDouble(uint16_t target_port) : impl_(std::make_unique<Impl>()) {
  impl_->target_port = target_port;
  const tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(ep.protocol());
  impl_->acceptor.set_option(asio::socket_base::reuse_address(true));
  impl_->acceptor.bind(ep);
  impl_->acceptor.listen();
  port_ = impl_->acceptor.local_endpoint().port();
  asio::co_spawn(impl_->io, impl_->accept_loop(), asio::detached);
  impl_->thread = std::thread([impl = impl_.get()] { impl->io.run(); });
}

// The thread is joined before impl_ is destroyed, because it runs on a raw pointer to it.
ProxyDouble::~ProxyDouble() {
  impl_->io.stop();
  impl_->thread.join();
}

void ProxyDouble::set_script(ProxyScript script) {
  std::lock_guard lock(impl_->mu);
  impl_->script = std::move(script);
}

std::vector<std::string> ProxyDouble::requests() const {
  std::lock_guard lock(impl_->mu);
  return impl_->requests;
}

size_t ProxyDouble::connection_count() const {
  std::lock_guard lock(impl_->mu);
  return impl_->connections;
}

}  // namespace hv::testing
