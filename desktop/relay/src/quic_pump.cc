/*
 * Moves datagrams over an established QUIC connection with three coroutines raced against each
 * other: one sends, one receives, one watches for silence and for QUIC being switched off. The
 * first to finish cancels the other two, and its string becomes the pump's result. Received loss
 * reports and nacks are consumed here, and a nack leads to resends through datagram_queue, while
 * media is passed on as a MediaEvent. Outside the race, one function queues a datagram for the
 * writer and another turns connection counters into round-trip and loss figures.
 */
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>

#include "desktop/records/feedback.h"
#include "desktop/relay/quic_path.h"
#include "desktop/relay/src/link_task.h"
#include "desktop/relay/src/paced_writer.h"
#include "desktop/relay/policy/quic_readers.h"
#include "desktop/relay/src/quic_run.h"
#include "desktop/relay/src/async_sleep.h"
#include "desktop/relay/src/wake_wait.h"

namespace hv::relay {

namespace asio = boost::asio;
using asio::awaitable;
using namespace asio::experimental::awaitable_operators;
using namespace std::chrono_literals;

namespace {

constexpr size_t kMinFreeSendBuffer = 4600;
constexpr uint8_t kKindScreenVideo = 2;
constexpr size_t kRecentNacks = 8;
constexpr auto kNackRepeatWindow = 50ms;
// A relay report's uplink loss, per mille, when nothing we sent reached it.
constexpr uint16_t kUplinkAllLost = 1000;
constexpr uint16_t kNoUplinkFigure = 0xFFFF;  // the relay has none

struct RecentNack {
  size_t n;
  uint32_t frame_id;
  uint16_t first;
  Clock::TimePoint at;
};

// Lives in the frame of quic_datagram_pump, which outlasts the three loops, so they can hold it by
// reference.
struct Pump {
  std::shared_ptr<QuicConn> conn;
  LinkState& link;
  QuicPathState& q;
  std::shared_ptr<LastReceived> last_rx;
  LinkEventChannel& events;
  Clock& clock;
  std::vector<RecentNack> recent_nacks;
};

std::optional<Bytes> take_queued_datagram(QuicPathState& q) {
  MutexLock lock(q.queue_mu);
  if (q.datagram_queue.empty()) return std::nullopt;
  Bytes m = std::move(q.datagram_queue.front());
  q.datagram_queue.pop_front();
  return m;
}

awaitable<std::string> writer(Pump& p) {
  VideoBudget budget(p.clock.now());
  for (;;) {
    // Tested before anything is dequeued, so messages stay in our queues while the connection is
    // short of room. A wake may end the 2 ms sleep early, but it leads back to the same test.
    if (p.conn->datagram_send_buffer_free() < kMinFreeSendBuffer) {
      co_await sleep_or_wake(2ms, p.q.datagram_wake);
      continue;
    }
    // Feedback and resent fragments go first and are dropped on any failure.
    if (auto m = take_queued_datagram(p.q)) {
      if (p.conn->send_datagram(*m) == DatagramSend::kOk) p.q.datagrams_sent.fetch_add(1);
      // Going round again drains this queue before media is looked at, with the buffer room tested
      // before each send. These datagrams do not spend the video budget.
      continue;
    }
    const uint64_t pace = p.link.pace_bps.load(std::memory_order_relaxed);
    budget.refill(p.clock.now(), pace);
    const bool allowed = budget.video_allowed();
    bool video_pending = false;
    auto m = dequeue_for(p.link, Writer::kQuic, allowed, &video_pending);
    if (!m) {
      // Video held back by the budget becomes sendable with time alone, so this wait has a limit.
      // With nothing held back, a wake has to announce new work.
      if (!allowed && video_pending) {
        co_await sleep_or_wake(budget.wait_for_budget(), p.q.datagram_wake);
      } else {
        co_await async_wake_wait(p.q.datagram_wake, co_await asio::this_coro::executor, kAsTuple);
      }
      continue;
    }
    const size_t len = m->payload.size();
    if (m->traffic == TrafficClass::kVideo) budget.spend(len);
    // The length test guards the read of byte 2. Recording comes before the send, so a nack that
    // arrives right after it can already find the fragment.
    if (len >= 3 && m->payload[2] == kKindScreenVideo) {
      MutexLock lock(p.q.history_mu);
      p.q.send_history.record(m->payload, p.clock.now());
    }
    switch (p.conn->send_datagram(m->payload)) {
      case DatagramSend::kOk:
        p.q.datagrams_sent.fetch_add(1);
        p.link.stats.up_total.fetch_add(len, std::memory_order_relaxed);
        p.link.stats.add_up(m->traffic, len);
        break;
      case DatagramSend::kTooLarge:
        p.q.too_large.fetch_add(1);
        break;
      case DatagramSend::kFailed:
        co_return "send: " + p.conn->close_reason();
    }
  }
}

// Queues the requested fragments that send_history still holds. The indices must not be empty, as
// front() is read at once. A repeat is measured from the request that was answered: the same nack
// at 0, 30 and 60 ms is answered at 0 and 60.
void answer_nack(Pump& p, const records::Nack& nack) {
  const auto now = p.clock.now();
  const uint16_t first = nack.indices.front();
  const size_t n = nack.indices.size();
  for (const RecentNack& r : p.recent_nacks) {
    // A clock reading earlier than the stored time gives age zero, so the entry counts as fresh.
    const auto age = now >= r.at ? now - r.at : Clock::Duration::zero();
    if (r.frame_id == nack.frame_id && r.first == first && r.n == n && age < kNackRepeatWindow) return;
  }
  if (p.recent_nacks.size() >= kRecentNacks) p.recent_nacks.erase(p.recent_nacks.begin());
  p.recent_nacks.push_back({n, nack.frame_id, first, now});
  p.q.nack_rx.fetch_add(1);
  std::vector<Bytes> found;
  {
    MutexLock lock(p.q.history_mu);
    found = p.q.send_history.lookup(nack.frame_id, nack.indices);
  }
  const size_t num_found = found.size();
  {
    MutexLock lock(p.q.queue_mu);
    for (Bytes& m : found) {
      if (p.q.datagram_queue.size() >= kResendQueueCap) break;
      p.q.datagram_queue.push_back(std::move(m));
    }
  }
  p.q.resent.fetch_add(num_found);
  p.q.datagram_wake.notify();
}

// Whether a received datagram shows that media crosses the path, which is
// what keeps it up: anything another member sent through the relay does, and
// so does the relay's own report, unless it says that every datagram we sent
// was lost on the way to it. A relay that goes on reporting while it loses
// all we send would otherwise hold our media on a path that carries none.
bool shows_media_crosses(const PathDatagram& read) {
  const auto* report = std::get_if<records::RelayLossReport>(&read);
  // For example, 999 keeps the path up and 1000 does not, while 0xFFFF does, because a missing
  // figure is no evidence of loss.
  return !report || report->up_loss_pm < kUplinkAllLost || report->up_loss_pm == kNoUplinkFigure;
}

void on_datagram(Pump& p, Bytes d) {
  const PathDatagram read = quic_read_datagram(d);
  if (shows_media_crosses(read)) {
    MutexLock lock(p.last_rx->mu);
    p.last_rx->at = p.clock.now();
  }
  p.q.datagrams_received.fetch_add(1);
  // Feedback for the path itself is acted on here and never passed on.
  if (const auto* report = std::get_if<records::RelayLossReport>(&read)) {
    p.q.down_loss_pm.store(report->down_loss_pm);
    p.q.room_loss_pm.store(report->room_loss_pm);
    p.q.up_loss_pm.store(report->up_loss_pm == kNoUplinkFigure ? -1 : int32_t(report->up_loss_pm));
    return;
  }
  if (const auto* nack = std::get_if<records::Nack>(&read)) {
    answer_nack(p, *nack);
    return;
  }
  if (std::holds_alternative<DroppedFeedback>(read)) return;
  // Class and size are read from the datagram before it is moved into the event.
  const TrafficClass cls = traffic_class_of_media(d);
  p.link.stats.add_down(cls, d.size());
  p.events.send(MediaEvent{std::move(d)});
}

awaitable<std::string> reader(Pump& p) {
  auto ex = co_await asio::this_coro::executor;
  for (;;) {
    // Datagrams already received are drained before closed() is looked at, so those that came in
    // ahead of the close are still handled.
    if (auto d = p.conn->take_datagram()) {
      on_datagram(p, std::move(*d));
      continue;
    }
    if (p.conn->closed()) co_return "closed: " + p.conn->close_reason();
    co_await async_wake_wait(p.conn->receive_wake(), ex, kAsTuple);
  }
}

awaitable<std::string> watchdog(Pump& p) {
  const QuicTimings& timings = p.link.runtime.timings().quic;
  asio::steady_timer tick(co_await asio::this_coro::executor);
  tick.expires_after(0s);
  for (;;) {
    co_await tick.async_wait(kAsTuple);
    // The next deadline is counted from the previous one rather than from now, so late wake-ups do
    // not add up. The timer starts expired, which makes the first check immediate.
    tick.expires_at(tick.expiry() + timings.watchdog_tick);
    Clock::TimePoint last;
    {
      MutexLock lock(p.last_rx->mu);
      last = p.last_rx->at;
    }
    if (p.clock.now() - last > timings.silence) co_return std::string("no datagrams for 2.5 s");
    // The empty reason lets the caller tell a switch-off from a lost path.
    if (!quic_enabled_now(p.q)) co_return std::string();
  }
}

}  // namespace

awaitable<std::string> quic_datagram_pump(std::shared_ptr<QuicConn> conn, LinkState& link,
                                          std::shared_ptr<LastReceived> last_rx, LinkEventChannel& events) {
  Pump p{std::move(conn), link, *link.quic, std::move(last_rx), events, link.runtime.clock(), {}};
  auto r = co_await (writer(p) || reader(p) || watchdog(p));
  co_return std::visit([](std::string& s) { return std::move(s); }, r);
}

void quic_send_datagram(QuicPathState& state, Bytes message) {
  if (!state.path_up.load()) return;
  {
    MutexLock lock(state.queue_mu);
    // When the queue is full the new message is dropped and the older ones keep their places.
    if (state.datagram_queue.size() < kFeedbackQueueCap) state.datagram_queue.push_back(std::move(message));
  }
  state.datagram_wake.notify();
}

void quic_update_path_stats(QuicPathState& state) {
  std::shared_ptr<QuicConnection> conn;
  {
    MutexLock lock(state.conn_mu);
    conn = state.conn;
  }
  if (!conn) return;
  const QuicConnectionStats s = conn->stats();
  state.rtt_ms.store(uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(s.rtt).count()));
  const uint64_t last_sent = state.last_sent_packets.load();
  const uint64_t d_sent = s.packets_sent > last_sent ? s.packets_sent - last_sent : 0;
  // With 24 packets or fewer since the last sample, the stored counters stay as they are, so small
  // intervals add up: 20 packets and then 20 more are judged as 40.
  if (d_sent <= 24) return;
  const uint64_t last_lost = state.last_lost_packets.load();
  const uint64_t d_lost = s.packets_lost > last_lost ? s.packets_lost - last_lost : 0;
  // 3 lost of 100 sent gives 30 per mille. The cap is needed because losses counted now can belong
  // to packets sent before this interval: 30 lost against 25 sent would give 1200.
  state.own_loss_pm.store(int32_t(std::min<uint64_t>(d_lost * 1000 / d_sent, 1000)));
  state.last_sent_packets.store(s.packets_sent);
  state.last_lost_packets.store(s.packets_lost);
}

}  // namespace hv::relay
