/*
 * Brings a QUIC path up and keeps replacing it when it fails. The main loop waits while QUIC is
 * disabled, otherwise makes one attempt, clears what that left in the shared state, and chooses by
 * outcome between a timed retry, an immediate look at the switch and giving up. An attempt goes in
 * fixed order through address lookup, UDP socket, handshake, hello exchange and a datagram size
 * check, and publishes the connection before the pump starts. The set-up steps that wait on the
 * network are raced against timers from QuicTimings, so a silent peer ends as an ordinary failure.
 */
#include "desktop/relay/src/quic_run.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>

#include <array>

#include "base/json.h"
#include "base/log.h"
#include "desktop/relay/policy/url_policy.h"
#include "desktop/relay/src/async_sleep.h"
#include "desktop/relay/src/wake_wait.h"

namespace hv::relay {

namespace asio = boost::asio;
using asio::awaitable;
using boost::system::error_code;
using udp = asio::ip::udp;
using namespace asio::experimental::awaitable_operators;

namespace {

constexpr std::string_view kQuicLog = "hv_engine::quic";

// The UDP socket of one attempt and its connection. The socket is shared
// with the connection's packet sink only weakly, so a connection that
// outlives the attempt (held in `conn` for a moment) sends nothing.
class QuicClientEndpoint {
 public:
  explicit QuicClientEndpoint(std::shared_ptr<udp::socket> socket) : socket_(std::move(socket)) {}
  // The connection is closed before the socket, because the sink drops packets once the socket is
  // no longer open.
  ~QuicClientEndpoint() {
    // Tells the relay at once, also when the task is abandoned mid-attempt.
    if (conn_) conn_->close(0, "bye");
    error_code ec;
    socket_->close(ec);
  }

  QuicConn::PacketSink sink() {
    return [weak = std::weak_ptr<udp::socket>(socket_)](const udp::endpoint& to, ByteSpan packet) {
      auto socket = weak.lock();
      if (!socket || !socket->is_open()) return;
      error_code ec;
      // UDP is unreliable anyway: a packet the kernel refuses counts as lost.
      socket->send_to(asio::buffer(packet.data(), packet.size()), to, 0, ec);
    };
  }

  void start_receiving(std::shared_ptr<QuicConn> conn) {
    conn_ = conn;
    receive_next();
  }

 private:
  void receive_next() {
    // The handler owns the buffer and the sender address, so they stay valid until the receive
    // completes. The endpoint itself is held by plain pointer: its destructor closes the socket,
    // and the handler tests for that before using the pointer.
    auto state = std::make_shared<ReceiveState>();
    state->socket = socket_;
    socket_->async_receive_from(
        asio::buffer(state->buffer), state->from,
        [state, weak = std::weak_ptr<QuicConn>(conn_), self = this](error_code ec, size_t n) {
          // A closed socket means the endpoint is gone with its attempt.
          if (ec || !state->socket->is_open()) return;
          auto conn = weak.lock();
          if (!conn) return;
          conn->on_packet(state->from, ByteSpan(state->buffer.data(), n));
          if (!conn->closed()) self->receive_next();
        });
  }

  struct ReceiveState {
    std::shared_ptr<udp::socket> socket;  // keeps the socket alive while a receive is pending
    // Large enough for the biggest possible UDP datagram, so a packet is not cut short.
    std::array<uint8_t, 65536> buffer;
    udp::endpoint from;
  };

  std::shared_ptr<udp::socket> socket_;
  std::shared_ptr<QuicConn> conn_;
};

// Decides what quic_run does next: kFailed retries after a wait chosen by the failure count,
// kRefused ends the task, kLost means a path that had been up and restarts the count, and
// kDisabled goes back to waiting for the switch.
enum class Outcome { kFailed, kRefused, kLost, kDisabled };
struct AttemptResult {
  Outcome outcome;
  std::string reason;
};

AttemptResult failed(std::string reason) { return {Outcome::kFailed, std::move(reason)}; }
AttemptResult refused(std::string reason) { return {Outcome::kRefused, std::move(reason)}; }

// Ends the path when the task is abandoned with the WebSocket connection.
struct PathGuard {
  std::shared_ptr<QuicPathState> state;
  ~PathGuard() { quic_path_close(*state); }
};

awaitable<Result<udp::endpoint, std::string>> resolve(const HostPort& hp, const NetEnvironment& net,
                                                     const QuicTimings& timings) {
  const DialTarget target = net.dial_target(hp.host, hp.port);
  udp::resolver resolver(co_await asio::this_coro::executor);
  auto r = co_await (resolver.async_resolve(target.host, std::to_string(target.port), kAsTuple) ||
                     async_sleep(timings.resolve));
  // Index 1 means the timer finished first.
  if (r.index() == 1) co_return Unexpected(std::string("dns timeout"));
  auto [ec, results] = std::get<0>(r);
  if (ec) co_return Unexpected("dns: " + ec.message());
  if (results.empty()) co_return Unexpected(std::string("no address"));
  // The first address found is the one used; the others are not tried within this attempt.
  co_return results.begin()->endpoint();
}

// Steps 4 to 13 of one attempt; the caller does the common end.
awaitable<AttemptResult> attempt(const std::string& address, const std::string& token, const std::string& cid,
                                 LinkState& link, LinkEventChannel& events) {
  QuicPathState& q = *link.quic;
  const QuicTimings& timings = link.runtime.timings().quic;
  const NetEnvironment& net = link.runtime.net();
  auto hp = parse_host_port(address, net.service_domain);
  // Refused rather than failed, since the same address would not parse on a retry either.
  if (!hp) co_return refused(hp.error());
  auto remote = co_await resolve(*hp, net, timings);
  if (!remote) co_return failed(remote.error());

  auto ex = co_await asio::this_coro::executor;
  auto socket = std::make_shared<udp::socket>(ex);
  error_code ec;
  // The socket has to be of the remote's address family. Port 0 lets the system choose a port,
  // which is why the bound endpoint is read back below.
  const udp::endpoint local(remote->address().is_v6() ? udp::endpoint(asio::ip::address_v6::any(), 0)
                                                       : udp::endpoint(asio::ip::address_v4::any(), 0));
  socket->open(local.protocol(), ec);
  if (!ec) socket->bind(local, ec);
  if (ec) co_return failed("udp: " + ec.message());
  udp::endpoint bound = socket->local_endpoint(ec);
  if (ec) co_return failed("udp: " + ec.message());
  QuicClientEndpoint endpoint(socket);

  QuicTlsConfig tls;
  // Taken from the parsed address, so a dial target with another host does not change the name.
  tls.server_name = hp->host;
  tls.trusted_ca_pem = net.trusted_ca_pem;
  auto conn = QuicConn::client(ex, tls, QuicSettings{}, bound, *remote, endpoint.sink());
  if (!conn) {
    const std::string& e = conn.error();
    if (e.starts_with("connect: ")) co_return failed(e);
    co_return refused(e);  // the client configuration could not be built
  }
  std::shared_ptr<QuicConn> c = *conn;
  endpoint.start_receiving(c);

  auto hs = co_await (async_wake_wait(c->handshake_wake(), ex, asio::use_awaitable) ||
                      async_sleep(timings.handshake));
  if (hs.index() == 1) co_return failed("udp blocked or no answer");
  // The wake alone does not prove success, so both the finished handshake and a still open
  // connection are checked.
  if (!c->handshake_done() || c->closed()) co_return failed("handshake: " + c->close_reason());

  auto hello = co_await (quic_hello(*c, token, cid) || async_sleep(timings.hello));
  if (hello.index() == 1) co_return failed("hello timeout");
  auto& reply = std::get<0>(hello);
  if (!reply) co_return failed("hello: " + reply.error());
  HelloVerdict verdict = quic_judge_hello(*reply);
  if (verdict.kind == HelloVerdict::Kind::kRefused) co_return refused(std::move(verdict.reason));
  if (verdict.kind == HelloVerdict::Kind::kFailed) co_return failed(std::move(verdict.reason));

  if (c->max_datagram_len() < kQuicMinDatagramLen) {
    c->close(0, "small");
    co_return failed("datagrams too small on this path");
  }
  auto last_rx = std::make_shared<LastReceived>();
  {
    MutexLock lock(last_rx->mu);
    // Starts the silence count at this moment. Otherwise the watchdog, whose first check is
    // immediate, would measure from a time that was never set.
    last_rx->at = link.runtime.clock().now();
  }
  {
    MutexLock lock(q.conn_mu);
    // Shared before path_up is set, so code that sees the path up can find its connection. The
    // local pointer stays valid if quic_path_close takes this one.
    q.conn = c;
  }
  // The status first: whoever sees the path up also reads it "on".
  quic_set_status(q, "on");
  q.path_up.store(true);
  log_info(kQuicLog, "quic media path up to {}", address);

  std::string reason = co_await quic_datagram_pump(c, link, last_rx, events);
  c->close(0, "bye");
  if (reason.empty()) co_return AttemptResult{Outcome::kDisabled, {}};
  co_return AttemptResult{Outcome::kLost, std::move(reason)};
}

// The end of every attempt: the path is down, its messages are gone and both
// writers look at the queues again.
void end_attempt(LinkState& link) {
  QuicPathState& q = *link.quic;
  // Reads and clears in one step. An attempt that ended before the path came up finds false here
  // and does not count as a fallback.
  const bool was_up = q.path_up.exchange(false);
  std::shared_ptr<QuicConnection> conn;
  {
    MutexLock lock(q.conn_mu);
    conn = std::move(q.conn);
  }
  // The reference is dropped after conn_mu is released, so a destructor that runs here does not
  // hold the lock.
  conn.reset();
  {
    MutexLock lock(q.queue_mu);
    q.datagram_queue.clear();
  }
  link.ws_wake.notify();
  q.datagram_wake.notify();
  if (was_up) q.fallbacks.fetch_add(1);
}

}  // namespace

std::chrono::milliseconds quic_retry_wait(uint32_t failures, const QuicTimings& timings) {
  return failures == 0 ? timings.retry_first : failures == 1 ? timings.retry_second : timings.retry_later;
}

awaitable<bool> sleep_or_wake(Clock::Duration d, WakeSignal& wake) {
  auto ex = co_await asio::this_coro::executor;
  auto r = co_await (async_sleep(d) || async_wake_wait(wake, ex, asio::use_awaitable));
  // Index 1 is the wake; index 0 means the full time passed.
  co_return r.index() == 1;
}

std::string quic_hello_line(std::string_view token, std::string_view cid) {
  nlohmann::json hello = nlohmann::json::object();
  hello["cid"] = std::string(cid);
  hello["token"] = std::string(token);
  hello["v"] = 1;
  return json_compact(hello) + "\n";  // members come out sorted by name
}

awaitable<Result<Bytes, std::string>> quic_hello(QuicConn& conn, std::string_view token, std::string_view cid) {
  const std::string line = quic_hello_line(token, cid);
  if (!conn.stream_send(as_bytes(line), true)) {
    co_return Unexpected(conn.closed() ? conn.close_reason() : std::string("cannot open a stream"));
  }
  auto ex = co_await asio::this_coro::executor;
  Bytes reply;
  for (;;) {
    bool fin = false;
    const Bytes received = conn.take_stream_data(&fin);
    // Data is taken before closed() is tested, so a reply that arrives together with a close still
    // counts. A finished stream also ends the wait, which means the reply can be partial or empty;
    // quic_judge_hello decides what it is worth.
    if (quic_hello_take(reply, received) || fin) co_return reply;
    if (conn.closed()) co_return Unexpected(conn.close_reason());
    co_await async_wake_wait(conn.receive_wake(), ex, kAsTuple);
  }
}

bool quic_enabled_now(QuicPathState& q) {
  q.kick.forget();  // before the read: a kick after it is kept
  return q.enabled.load();
}

awaitable<void> quic_run(std::string address, std::string token, std::string cid,
                         std::shared_ptr<LinkState> link, std::shared_ptr<LinkEventChannel> events) {
  QuicPathState& q = *link->quic;
  PathGuard guard{link->quic};
  const QuicTimings& timings = link->runtime.timings().quic;
  {
    MutexLock lock(q.address_mu);
    q.address = address;
  }
  uint32_t failures = 0;
  for (;;) {
    if (!quic_enabled_now(q)) {
      quic_set_status(q, std::string(kQuicStatusWebSocketOnly));
      // A kick given between reading the switch and this wait is kept, so turning QUIC on at that
      // moment is not missed.
      co_await async_wake_wait(q.kick, co_await asio::this_coro::executor, kAsTuple);
      continue;
    }
    quic_set_status(q, "trying");
    q.attempts.fetch_add(1);
    AttemptResult r;
    // Kept for later because C++ does not allow co_await inside a catch handler, and the
    // cancellation check below needs one.
    std::exception_ptr error;
    try {
      r = co_await attempt(address, token, cid, *link, *events);
    } catch (const std::exception& e) {
      r = failed(std::string("error: ") + e.what());
      error = std::current_exception();
    }
    // An abandoned task unwinds through here; only real failures are retried.
    if ((co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none) {
      // The shared state is not cleared by end_attempt on this way out; the guard closes the path
      // as the frame goes.
      if (error) std::rethrow_exception(error);
      co_return;
    }
    end_attempt(*link);
    switch (r.outcome) {
      case Outcome::kFailed: {
        log_info(kQuicLog, "quic not available: {}", r.reason);
        quic_set_status(q, "failed: " + r.reason);
        // Read before the count goes up, so the first failure gets retry_first, the second
        // retry_second and later ones retry_later.
        const auto wait = quic_retry_wait(failures, timings);
        ++failures;
        co_await sleep_or_wake(wait, q.kick);
        break;
      }
      case Outcome::kRefused:
        log_info(kQuicLog, "quic refused: {}", r.reason);
        quic_set_status(q, "failed: " + r.reason);
        quic_path_close(q);
        co_return;
      case Outcome::kLost:
        log_info(kQuicLog, "quic path lost: {}", r.reason);
        quic_set_status(q, "failed: " + r.reason);
        // The path had worked, so the next failed attempt starts again at retry_first.
        failures = 0;
        co_await sleep_or_wake(timings.after_loss, q.kick);
        break;
      case Outcome::kDisabled:
        // No wait here: the loop reads the switch again at once and, if it is still off, sets the
        // status and sleeps until a kick.
        break;
    }
  }
}

}  // namespace hv::relay
