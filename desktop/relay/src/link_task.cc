#include "desktop/relay/src/link_task.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

#include <cmath>

#include "base/json.h"
#include "base/log.h"
#include "base/utf8.h"
#include "desktop/relay/policy/relay_move.h"
#include "desktop/relay/src/paced_writer.h"
#include "desktop/relay/src/quic_run.h"
#include "desktop/relay/src/reconnect_policy.h"
#include "desktop/relay/src/relay_dial.h"
#include "desktop/relay/src/async_sleep.h"
#include "desktop/relay/src/loop_timer.h"
#include "desktop/relay/src/wake_wait.h"
#include "desktop/relay/src/write_deadline.h"

namespace hv::relay {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using asio::awaitable;
using boost::system::error_code;
using namespace asio::experimental::awaitable_operators;
using namespace std::chrono_literals;

namespace {

constexpr auto kLinkTuple = kAsTuple;
constexpr std::string_view kNet = "hv_engine::net";
// A tick at least this long after the one before it (the period is 1 s)
// comes from a process that stalled.
constexpr auto kStalledTick = 5s;

// Waits for the source's answer; the source's callback keeps only this small
// state alive, so a fetch that never answers holds nothing of the link.
struct FetchState {
  Mutex mu;
  std::optional<TicketResult> result GUARDED_BY(mu);
  WakeSignal done{WakeSignal::Mode::kLatch};
};

awaitable<std::optional<TicketResult>> fetch_ticket(RelayTicketSource& source) {
  auto st = std::make_shared<FetchState>();
  source.fetch_ticket([st](TicketResult r) {
    {
      MutexLock lock(st->mu);
      if (st->result) return;
      st->result = std::move(r);
    }
    st->done.notify();
  });
  auto [ec] = co_await async_wake_wait(st->done, co_await asio::this_coro::executor, kLinkTuple);
  if (ec) co_return std::nullopt;
  MutexLock lock(st->mu);
  co_return std::move(st->result);
}

struct Attempt {
  LinkContext& ctx;
  Clock& clock;
  const BootClock& boot;
  const RelayTimings& timings;
  uint64_t generation = 0;
  bool welcomed = false;
  Clock::TimePoint link_start;
  Clock::TimePoint last_received;
  std::optional<std::pair<Clock::TimePoint, Clock::TimePoint>> previous_tick;  // monotonic, boot
  uint64_t ping_id = 0;
  VideoBudget budget;
  bool write_stalled = false;  // a write outlived its limit and closed the socket
  std::string token;                                     // for the QUIC hello; never logged
  WakeSignal welcome_wake{WakeSignal::Mode::kLatch};  // the first welcome starts the QUIC path

  std::string up(std::string reason) const { return up_reason(welcomed, std::move(reason)); }
  double ms_since_start() const {
    return std::chrono::duration<double, std::milli>(clock.now() - link_start).count();
  }
};

enum class WriteError { kNone, kStalled, kFailed };

// The time limit of the connection's writes: one timer for all of them,
// instead of one raced against every frame. A write that outlives the limit
// closes the socket, which ends that write and the read alike; both then
// report the stall.
template <class Ws>
class WriteWatch {
 public:
  WriteWatch(asio::any_io_executor ex, Ws& ws, Attempt& a)
      : ws_(ws), a_(a), deadline_(a.timings.write_timeout), timer_(std::move(ex)) {}

  void begin() {
    if (auto at = deadline_.begin(LoopTimer::now())) arm(*at);
  }
  void end() { deadline_.end(); }

 private:
  void arm(LoopTimer::TimePoint at) {
    timer_.start_at(at, [this] {
      const auto expiry = deadline_.expired(LoopTimer::now());
      if (expiry.rearm_at) arm(*expiry.rearm_at);
      if (expiry.stalled) {
        a_.write_stalled = true;
        beast::get_lowest_layer(ws_).close();
      }
    });
  }

  Ws& ws_;
  Attempt& a_;
  WriteDeadline deadline_;
  LoopTimer timer_;
};

// Writes one whole frame within the connection's write limit.
template <class Ws>
awaitable<std::pair<WriteError, std::string>> write_frame(Ws& ws, WriteWatch<Ws>& watch, Attempt& a,
                                                          bool text, ByteSpan data) {
  ws.text(text);
  watch.begin();
  auto [ec, n] = co_await ws.async_write(asio::buffer(data.data(), data.size()), kLinkTuple);
  watch.end();
  if (a.write_stalled) co_return std::pair{WriteError::kStalled, std::string()};
  if (ec) co_return std::pair{WriteError::kFailed, ec.message()};
  co_return std::pair{WriteError::kNone, std::string()};
}

// The relay change, sleep and silence checks of one tick.
std::optional<LinkEnd> tick_checks(Attempt& a) {
  if (a.ctx.tickets->relay_generation() != a.generation) {
    return LinkEnd::retry_with(std::string(kMovedReason));
  }
  const auto now = a.clock.now();
  const auto boot = a.boot.now();
  const auto previous = a.previous_tick;
  a.previous_tick = std::pair{now, boot};
  // A suspend advances only the boot clock; a process or machine that
  // stalled advances both alike, and a wall clock that was set proves
  // nothing. Only the first is a wake.
  if (previous && boot - previous->second >= (now - previous->first) + 5s) {
    return LinkEnd::retry_with(a.up("woke from sleep"));
  }
  // A tick this late means the process did not run: whatever the relay sent
  // meanwhile is still unread, so the stall says nothing of the relay. Its
  // silence is counted afresh from here.
  if (previous && now - previous->first >= kStalledTick) a.last_received = now;
  if (now - a.last_received > 4s) return LinkEnd::retry_with(a.up("no traffic for 4 s"));
  return std::nullopt;
}

template <class Ws>
awaitable<std::optional<LinkEnd>> send_ping(Ws& ws, WriteWatch<Ws>& watch, Attempt& a) {
  ++a.ping_id;
  const double ts = a.ms_since_start();
  nlohmann::json ping = {{"id", a.ping_id}, {"t", "ping"}};
  ping["ts"] = std::isfinite(ts) ? nlohmann::json(ts) : nlohmann::json(nullptr);
  const std::string text = json_compact(ping);
  a.ctx.state->stats.add_up(TrafficClass::kControl, text.size());
  auto [err, msg] = co_await write_frame(ws, watch, a, true, as_bytes(text));
  if (err == WriteError::kStalled) co_return LinkEnd::retry_with(a.up("write stalled 4 s"));
  if (err == WriteError::kFailed) co_return LinkEnd::retry_with(a.up("write failed"));
  co_return std::nullopt;
}

// The tick and the pacing deadline of the loop. Their timers call back
// instead of being raced against the wake: each marks its source due and sets
// ws_wake, so the loop waits on the wake alone.
struct LoopTimers {
  LoopTimers(asio::any_io_executor ex, WakeSignal& w) : wake(w), tick(ex), pace(ex) {}

  void start_tick(LoopTimer::TimePoint at) {
    tick.start_at(at, [this] {
      tick_due = true;
      wake.notify();
    });
  }
  // Sets the pacing deadline unless one is set.
  void set_pace(Clock::Duration wait) {
    if (pace_set) return;
    pace_set = true;
    pace.start_at(LoopTimer::now() + wait, [this] {
      pace_due = true;
      wake.notify();
    });
  }

  WakeSignal& wake;
  LoopTimer tick;
  LoopTimer pace;
  bool tick_due = false;
  bool pace_due = false;
  bool pace_set = false;
};

// Sends queued messages until the queues are empty, video must wait, or the
// burst reaches 16 messages or 20 ms.
template <class Ws>
awaitable<std::optional<LinkEnd>> writer_burst(Ws& ws, WriteWatch<Ws>& watch, Attempt& a,
                                               LoopTimers& timers) {
  LinkState& st = *a.ctx.state;
  const auto burst_start = a.clock.now();
  int count = 0;
  for (;;) {
    a.budget.refill(a.clock.now(), st.pace_bps.load(std::memory_order_relaxed));
    const bool allowed = a.budget.video_allowed();
    bool pending = false;
    auto m = dequeue_for(st, Writer::kWebSocket, allowed, &pending);
    if (!m) {
      if (!allowed && pending) timers.set_pace(a.budget.wait_for_budget());
      co_return std::nullopt;
    }
    const size_t len = m->payload.size();
    if (m->traffic == TrafficClass::kVideo) a.budget.spend(len);
    ByteSpan data = m->payload;
    if (m->text && !utf8_valid(as_chars(data))) data = {};
    auto [err, msg] = co_await write_frame(ws, watch, a, m->text, data);
    if (err == WriteError::kStalled) co_return LinkEnd::retry_with(a.up("write stalled 4 s"));
    if (err == WriteError::kFailed) co_return LinkEnd::retry_with(a.up("write: " + msg));
    st.stats.up_total.fetch_add(len, std::memory_order_relaxed);
    st.stats.add_up(m->traffic, len);
    ++count;
    if (count >= 16 || a.clock.now() - burst_start > 20ms) {
      st.ws_wake.notify();
      co_return std::nullopt;
    }
  }
}

// The loop's sources after the read: the tick, the pacing deadline and the
// writer wake, in that order of priority. Each round takes one wake and
// handles the first due source; a round that handles a timer sets the wake
// again, since the wake it took may also have come from a send.
template <class Ws>
awaitable<LinkEnd> write_side(Ws& ws, Attempt& a) {
  auto ex = co_await asio::this_coro::executor;
  WakeSignal& wake = a.ctx.state->ws_wake;
  WriteWatch<Ws> watch(ex, ws, a);
  LoopTimers timers(ex, wake);
  timers.start_tick(LoopTimer::now());
  for (;;) {
    auto [ec] = co_await async_wake_wait(wake, ex, kLinkTuple);
    if (ec) co_return LinkEnd::retry_with("write side abandoned");  // the connection ended elsewhere
    std::optional<LinkEnd> end;
    if (timers.tick_due) {
      timers.tick_due = false;
      timers.start_tick(timers.tick.expiry() + a.timings.tick);
      wake.notify();
      end = tick_checks(a);
      if (!end) end = co_await send_ping(ws, watch, a);
    } else if (timers.pace_due) {
      timers.pace_due = false;
      timers.pace_set = false;
      wake.notify();
    } else {
      end = co_await writer_burst(ws, watch, a, timers);
    }
    if (end) co_return std::move(*end);
  }
}

void handle_pong(Attempt& a, const nlohmann::json& v) {
  const auto ts = v.find("ts");
  if (ts == v.end() || !ts->is_number()) return;
  const double rtt = a.ms_since_start() - ts->get<double>();
  uint64_t ms = 0;
  if (rtt >= 18446744073709551615.0) {
    ms = UINT64_MAX;
  } else if (rtt > 0) {
    ms = uint64_t(rtt);
  }
  a.ctx.state->stats.add_rtt(ms);
}

// Handles one text message; a LinkEnd when it ends the attempt.
std::optional<LinkEnd> handle_text(Attempt& a, std::string_view text) {
  auto parsed = json_parse(text);
  if (!parsed) return std::nullopt;
  nlohmann::json& v = *parsed;
  if (v.is_object()) {
    const auto t = v.find("t");
    if (t != v.end() && t->is_string()) {
      const std::string& kind = t->get_ref<const std::string&>();
      if (kind == "welcome") {
        a.welcomed = true;
        a.welcome_wake.notify();
        a.ctx.state->stats.connected.store(true);
        a.ctx.events->send(WelcomeEvent{std::make_shared<const nlohmann::json>(std::move(v))});
        return std::nullopt;
      }
      if (kind == "move") {
        const auto move = relay_parse_move(v, a.ctx.state->runtime.net().service_domain);
        if (!move) {
          log_warn(kNet, "relay sent a move frame the app does not accept");
          return std::nullopt;
        }
        a.ctx.tickets->on_relay_move(move->epoch, move->relay_id, move->ws_url);
        nlohmann::json note = {{"t", "move"}, {"epoch", move->epoch}, {"relay", move->relay_id}};
        a.ctx.events->send(MessageEvent{std::make_shared<const nlohmann::json>(std::move(note))});
        return LinkEnd::retry_with(std::string(kMovedReason));
      }
      if (kind == "pong") {
        handle_pong(a, v);
        return std::nullopt;
      }
    }
  }
  a.ctx.events->send(MessageEvent{std::make_shared<const nlohmann::json>(std::move(v))});
  return std::nullopt;
}

// Reads one whole message into `buffer`, but never more than one byte past
// the limit; `too_large` tells that the message went past it.
template <class Ws>
awaitable<error_code> read_message(Ws& ws, beast::flat_buffer& buffer, bool& too_large) {
  too_large = false;
  for (;;) {
    auto [ec, n] = co_await ws.async_read_some(buffer, kMaxRelayMessageLen + 1 - buffer.size(), kLinkTuple);
    if (ec) co_return ec;
    if (buffer.size() > kMaxRelayMessageLen) {
      too_large = true;
      co_return error_code{};
    }
    if (ws.is_message_done()) co_return error_code{};
  }
}

template <class Ws>
awaitable<LinkEnd> read_side(Ws& ws, Attempt& a) {
  beast::flat_buffer buffer;
  ws.control_callback([&a](websocket::frame_type, beast::string_view) {
    a.last_received = a.clock.now();
  });
  LinkState& st = *a.ctx.state;
  for (;;) {
    buffer.clear();
    bool too_large = false;
    const error_code ec = co_await read_message(ws, buffer, too_large);
    a.last_received = a.clock.now();
    if (a.write_stalled) co_return LinkEnd::retry_with(a.up("write stalled 4 s"));
    if (too_large) co_return LinkEnd::retry_with(a.up("read: message too large"));
    if (ec == websocket::error::closed) {
      const uint16_t code = ws.reason().code;
      if (code == 4012) a.ctx.tickets->on_relay_moved();
      co_return link_end_for_close(code, a.welcomed);
    }
    if (ec == asio::error::eof || ec == asio::ssl::error::stream_truncated) {
      co_return LinkEnd::retry_with(a.up("closed"));
    }
    if (ec) co_return LinkEnd::retry_with(a.up("read: " + ec.message()));
    const auto data = buffer.cdata();
    const ByteSpan bytes(static_cast<const uint8_t*>(data.data()), data.size());
    if (ws.got_text()) {
      st.stats.add_down(TrafficClass::kControl, bytes.size());
      if (auto end = handle_text(a, as_chars(bytes))) co_return std::move(*end);
    } else {
      st.stats.add_down(traffic_class_of_media(bytes), bytes.size());
      a.ctx.events->send(MediaEvent{Bytes(bytes.begin(), bytes.end())});
    }
  }
}

// The QUIC media path of this connection: started at the first welcome when
// the ticket source names a QUIC address, abandoned with the connection.
awaitable<LinkEnd> quic_side(Attempt& a) {
  auto ex = co_await asio::this_coro::executor;
  co_await async_wake_wait(a.welcome_wake, ex, kLinkTuple);
  if (auto address = a.ctx.tickets->quic_address()) {
    co_await quic_run(*address, a.token, a.ctx.cid, a.ctx.state, a.ctx.events);
  }
  // Refused for good (or never started): the WebSocket carries everything.
  asio::steady_timer idle(ex, asio::steady_timer::time_point::max());
  co_await idle.async_wait(kLinkTuple);
  co_return LinkEnd::retry_with("quic task ended");  // reached only by cancellation
}

// The payload of one WebSocket frame that, with its header (at most 14
// bytes), fills one 16 KiB TLS record: an 8 KiB video fragment goes out as
// one record and one send instead of three 4 KiB frames.
constexpr size_t kFramePayloadLen = 16384 - 14;

template <class Ws>
awaitable<LinkEnd> run_connection(Ws& ws, Attempt& a) {
  ws.write_buffer_bytes(kFramePayloadLen);
  auto r = co_await (read_side(ws, a) || write_side(ws, a) || quic_side(a));
  co_return std::visit([](LinkEnd& end) { return std::move(end); }, r);
}

// A stop that came while this attempt connected: what is queued (the leave
// first, as a control message) goes out, then the socket closes as a normal end.
template <class Ws>
awaitable<LinkEnd> leave_at_once(Ws& ws, Attempt& a) {
  auto ex = co_await asio::this_coro::executor;
  WriteWatch<Ws> watch(ex, ws, a);
  LoopTimers timers(ex, a.ctx.state->ws_wake);
  if (!co_await writer_burst(ws, watch, a, timers)) {
    co_await (ws.async_close(websocket::close_code::normal, kLinkTuple) || async_sleep(a.timings.write_timeout));
  }
  co_return LinkEnd::end_with(EndReason::left());
}

// Marks the link as connecting for as long as an attempt dials and shakes hands.
class ConnectingFlag {
 public:
  explicit ConnectingFlag(LinkState& state) : state_(state) { state_.connecting.store(true); }
  ~ConnectingFlag() { clear(); }
  ConnectingFlag(const ConnectingFlag&) = delete;
  ConnectingFlag& operator=(const ConnectingFlag&) = delete;
  void clear() { state_.connecting.store(false); }

 private:
  LinkState& state_;
};

awaitable<LinkEnd> attempt_once(LinkContext& ctx) {
  auto ticket = co_await fetch_ticket(*ctx.tickets);
  if (!ticket) co_return LinkEnd::end_with(EndReason::left());  // abandoned by a stop
  if (!*ticket) {
    const std::string& err = ticket->error();
    if (err == "ended") co_return LinkEnd::end_with(EndReason::session_ended());
    if (err == "removed") co_return LinkEnd::end_with(EndReason::removed());
    if (err == "signed_out") co_return LinkEnd::end_with(EndReason::signed_out());
    co_return LinkEnd::retry_with("token: " + err);
  }
  const uint64_t generation = ctx.tickets->relay_generation();
  RelayRuntime& rt = ctx.state->runtime;
  auto url = url_policy_check((*ticket)->url, "wss", "ws", rt.net().service_domain);
  if (!url) co_return LinkEnd::end_with(EndReason::with_text(url.error()));

  ConnectingFlag connecting(*ctx.state);
  auto stream = co_await relay_dial(*url, ctx.proxy, rt.net(), rt.timings());
  if (!stream) co_return stream.error();
  if (auto end = co_await relay_ws_handshake(*url, *stream, (*ticket)->token, ctx.cid, ctx.suffix,
                                             rt.timings())) {
    co_return std::move(*end);
  }
  connecting.clear();
  if (!ctx.tickets->quic_address()) {
    quic_set_status(*ctx.state->quic, std::string(kQuicStatusNoAddress));
  }
  const auto now = rt.clock().now();
  Attempt a{ctx, rt.clock(), rt.boot_clock(), rt.timings(), generation, false, now, now, std::nullopt, 0,
            VideoBudget(now), false, (*ticket)->token};
  if (ctx.state->stop.load()) {
    if (stream->tls) co_return co_await leave_at_once(stream->tls->ws, a);
    co_return co_await leave_at_once(*stream->plain, a);
  }
  if (stream->tls) co_return co_await run_connection(stream->tls->ws, a);
  co_return co_await run_connection(*stream->plain, a);
}

}  // namespace

std::optional<QueuedMessage> dequeue_for(LinkState& state, Writer writer, bool video_allowed,
                                         bool* video_pending) {
  const auto now = state.runtime.clock().now();
  const bool path_up = state.quic->path_up.load();
  MutexLock lock(state.queues_mu);
  auto m = state.queues.pop(writer, video_allowed, path_up, now);
  if (video_pending) *video_pending = state.queues.video_pending();
  return m;
}

awaitable<LinkEnd> relay_link_task(std::shared_ptr<LinkContext> ctx) {
  try {
    co_return co_await attempt_once(*ctx);
  } catch (const std::exception& e) {
    // Also reached when the attempt is abandoned; its result is then unused.
    co_return LinkEnd::retry_with(std::string("error: ") + e.what());
  }
}

}  // namespace hv::relay
