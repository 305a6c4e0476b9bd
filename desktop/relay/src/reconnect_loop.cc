/*
 * Keeps one relay link going from connect to leave. A coroutine on the runtime's io_context runs
 * one attempt after another, waits out the backoff between them, and reports retries and the final
 * end on the link's event channel. Connecting builds the shared LinkState and registers it with
 * the runtime before the loop is spawned. Leaving queues a message and, after a delay, raises the
 * stop signal that the loop's waits race against.
 */
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>

#include "base/json.h"
#include "base/log.h"
#include "desktop/relay/relay.h"
#include "desktop/relay/src/async_sleep.h"
#include "desktop/relay/src/link_task.h"
#include "desktop/relay/src/reconnect_policy.h"
#include "desktop/relay/src/runtime_impl.h"
#include "desktop/relay/src/wake_wait.h"

namespace hv::relay {

namespace asio = boost::asio;
using asio::awaitable;
using namespace asio::experimental::awaitable_operators;

namespace {

constexpr auto kLoopTuple = kAsTuple;


awaitable<void> wait_stop(LinkState& state) {
  co_await async_wake_wait(state.stop_wake, co_await asio::this_coro::executor, kLoopTuple);
}

// A stop during an attempt that is still dialling or shaking hands lets it
// finish, within a bound: once connected, it sends the queued leave and
// closes by itself, so the relay never keeps a member that never said it left.
awaitable<void> wait_stop_of_attempt(LinkState& state) {
  co_await wait_stop(state);
  // When no attempt is connecting, this returns at once and the link task is cancelled without a
  // grace period.
  if (state.connecting.load()) co_await async_sleep(state.runtime.timings().leave_connect_grace);
}

void end_link(LinkContext& ctx, EndReason reason) {
  ctx.events->send(EndedEvent{std::move(reason)});
}

// Runs after each attempt, whether it ended or is to be retried, so the next connection starts
// from reset queues and the stats no longer show the link as up.
void after_attempt(LinkState& state) {
  state.stats.connected.store(false);
  MutexLock lock(state.queues_mu);
  state.queues.reset();
}

void log_spawn_failure(std::exception_ptr e) {
  if (!e) return;
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    log_error("hv_engine::net", "net: link task failed: {}", ex.what());
  }
}

}  // namespace

awaitable<void> relay_reconnect_loop(std::shared_ptr<LinkContext> ctx) {
  LinkState& state = *ctx->state;
  ReconnectCounters counters;
  if (state.stop.load()) co_return end_link(*ctx, EndReason::left());
  for (;;) {
    // The first pass has attempt 0, which gives a zero delay, so a new link dials immediately.
    const auto delay = relay_backoff_delay(counters.attempt, state.runtime.random(), state.runtime.timings().backoff);
    if (delay.count() > 0) {
      // A stop during the backoff ends the link at once: the relay has
      // already lost this member, so nothing is left to say to it.
      auto r = co_await (async_sleep(delay) || wait_stop(state));
      if (r.index() == 1) co_return end_link(*ctx, EndReason::left());
    }
    // Whichever side finishes first cancels the other. Index 0 holds the task's own LinkEnd; index
    // 1 means the stop won, which is turned into a "left" end that is not retried.
    auto r = co_await (relay_link_task(ctx) || wait_stop_of_attempt(state));
    LinkEnd end = r.index() == 0 ? std::move(std::get<0>(r)) : LinkEnd::end_with(EndReason::left());
    after_attempt(state);
    if (!end.retry) co_return end_link(*ctx, std::move(end.end));
    // Must run before the event below is sent: it updates counters.attempt, which the event
    // carries and the next pass uses for its delay.
    if (auto final_reason = reconnect_after_retry(counters, end.reason)) {
      co_return end_link(*ctx, std::move(*final_reason));
    }
    state.stats.reconnects.fetch_add(1, std::memory_order_relaxed);
    ctx->events->send(ReconnectingEvent{strip_up_prefixes(end.reason), counters.attempt});
    // A zero delay skips the backoff wait and its stop branch, so this check keeps a stopped link
    // from starting another dial.
    if (state.stop.load()) co_return end_link(*ctx, EndReason::left());
  }
}

RelayLink relay_connect(RelayRuntime& runtime, std::shared_ptr<RelayTicketSource> tickets,
                        std::string cid, std::string proxy, std::string suffix) {
  auto state = std::make_shared<LinkState>(runtime, quic_state_new());
  auto channel = std::make_shared<LinkEventChannel>();
  // The tickets are copied here because the returned RelayLink takes the original below.
  auto ctx = std::make_shared<LinkContext>(
      LinkContext{state, tickets, channel, std::move(cid), std::move(proxy), std::move(suffix)});
  RelayRuntime::Impl& impl = runtime.impl();
  const uint64_t id = impl.add_link(state);
  // The completion handler also runs when the loop throws, so link_done removes the link either
  // way; the runtime's destructor waits for that removal.
  asio::co_spawn(impl.io, relay_reconnect_loop(std::move(ctx)), [&impl, id](std::exception_ptr e) {
    log_spawn_failure(e);
    impl.link_done(id);
  });
  return RelayLink{std::move(state), std::make_shared<LinkEvents>(std::move(channel)),
                   std::move(tickets)};
}

RelayLink relay_connect(std::shared_ptr<RelayTicketSource> tickets, std::string cid,
                        std::string proxy, std::string suffix) {
  return relay_connect(RelayRuntime::instance(), std::move(tickets), std::move(cid), std::move(proxy),
                       std::move(suffix));
}

void relay_leave(const RelayLink& link) {
  // Goes through the ordinary control queue, so the stop has to come later: raised at once, it
  // could end the link before the message is written.
  relay_send(link, SendClass::kControl, Bytes{'{', '"', 't', '"', ':', '"', 'l', 'e', 'a', 'v', 'e', '"', '}'});
  auto state = link.state;
  const auto delay = state->runtime.timings().leave_delay;
  asio::co_spawn(
      state->runtime.impl().io,
      [state, delay]() -> awaitable<void> {
        co_await async_sleep(delay);
        // Set before the notify, so that whoever wakes finds the flag already raised.
        state->stop.store(true);
        state->stop_wake.notify();
      },
      log_spawn_failure);
}

}  // namespace hv::relay
