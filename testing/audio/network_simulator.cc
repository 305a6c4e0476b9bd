/*
 * Steps a simulated clock from event to event. run_until picks the earliest of the next send, the
 * first packet in flight and the next pull; send_next decides a packet's fate and queues its
 * arrivals, and deliver counts them and calls `push`. All chance comes from rng_ in call order, so
 * adding, dropping or moving a uniform() call changes the seeded runs.
 */
#include "testing/audio/network_simulator.h"

#include <algorithm>
#include <limits>

namespace hv::testing {

NetworkSimulator::NetworkSimulator(NetSimConfig config, PushFn push, PullFn pull, double first_pull_ms)
    : config_(std::move(config)),
      push_(std::move(push)),
      pull_(std::move(pull)),
      rng_(config_.seed),
      now_ms_(std::min(config_.start_ms, first_pull_ms)),
      next_pull_ms_(first_pull_ms),
      stream_id_(config_.stream_id),
      sequence_(config_.first_sequence) {}

// splitmix64: small, fast and the same on every platform.
double NetworkSimulator::uniform() {
  uint64_t z = (rng_ += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  z ^= z >> 31;
  // Keeps the top 53 bits, which a double holds exactly, so the result stays below 1.
  return static_cast<double>(z >> 11) * 0x1.0p-53;
}

double NetworkSimulator::send_time(uint64_t index) const {
  // Computed from the index, so rounding errors do not add up. At +200 ppm, 20 ms frames leave
  // every 20 / 1.0002 = 19.996 ms.
  return config_.start_ms + static_cast<double>(index) * config_.frame_ms / (1.0 + config_.drift_ppm * 1e-6);
}

void NetworkSimulator::run_until(double end_ms) {
  constexpr double kNever = std::numeric_limits<double>::infinity();
  for (;;) {
    const double send_at = send_time(next_index_);
    const double arrive_at = in_flight_.empty() ? kNever : in_flight_.top().at_ms;
    // At one instant a send comes first (its arrival may be due at once),
    // then the arrivals, then the pull.
    if (send_at < end_ms && send_at <= arrive_at && send_at <= next_pull_ms_) {
      now_ms_ = std::max(now_ms_, send_at);
      send_next();
    } else if (arrive_at < end_ms && arrive_at <= next_pull_ms_) {
      const Arrival a = in_flight_.top();
      in_flight_.pop();
      now_ms_ = std::max(now_ms_, a.at_ms);
      deliver(a);
    } else if (next_pull_ms_ < end_ms) {
      now_ms_ = std::max(now_ms_, next_pull_ms_);
      ++counts_.pulls;
      // The floor keeps time moving when the callback returns zero or less; otherwise this loop
      // would not end.
      next_pull_ms_ += std::max(pull_(now_ms_), 0.01);
    } else {
      break;
    }
  }
  now_ms_ = std::max(now_ms_, end_ms);
}

void NetworkSimulator::send_next() {
  const double sent = send_time(next_index_);
  // At most one change is applied per packet, so of two entries with the same at_index the second
  // takes effect one packet later.
  if (next_change_ < config_.stream_changes.size() &&
      config_.stream_changes[next_change_].at_index <= next_index_) {
    stream_id_ = config_.stream_changes[next_change_].stream_id;
    sequence_ = config_.stream_changes[next_change_].first_sequence;
    ++next_change_;
  }
  const SimPacket packet{stream_id_, sequence_, next_index_, sent, false};
  ++next_index_;
  ++sequence_;  // wraps at 2^32
  ++counts_.sent;

  // Burst loss: a run starts with `loss` and goes on with 1 - 1 / burst_len.
  const double go_on = 1.0 - 1.0 / std::max(config_.burst_len, 1.0);
  // With burst_len 3 a run goes on with chance 2/3, three packets on average. With burst_len 1 it
  // is 0, so the packet after a loss always passes.
  in_loss_run_ = uniform() < (in_loss_run_ ? go_on : config_.loss);
  if (in_loss_run_) {
    ++counts_.lost;
    return;
  }

  double at = sent + config_.base_delay_ms + config_.jitter_ms * uniform();
  if (uniform() < config_.reorder) {
    at += config_.reorder_ms;  // later packets may overtake it
  } else {
    // If one packet is due at 70 and the next draws 45, the next also waits until 70. Reordered
    // packets do not move this limit.
    at = std::max(at, last_in_order_ms_);
    last_in_order_ms_ = at;
  }
  for (const SimOutage& o : config_.outages) {
    if (at < o.start_ms || at >= o.start_ms + o.length_ms) continue;
    if (!o.hold) {
      ++counts_.lost;
      return;
    }
    // The end lies outside the half-open outage: with 100 to 200 held, an arrival at 110 moves to
    // 200. A later entry in the list may still catch it there.
    at = o.start_ms + o.length_ms;
  }
  schedule(at, packet);
  if (uniform() < config_.duplicate) {
    SimPacket copy = packet;
    copy.duplicate = true;
    schedule(at + config_.duplicate_delay_ms * uniform(), copy);
  }
}

void NetworkSimulator::schedule(double at_ms, const SimPacket& packet) {
  in_flight_.push(Arrival{at_ms, order_++, packet});
}

void NetworkSimulator::deliver(const Arrival& a) {
  if (a.packet.duplicate) {
    ++counts_.duplicates;
  } else {
    ++counts_.delivered;
    // Compares the index, because sequences wrap and restart with a new stream.
    if (delivered_any_ && a.packet.index < max_delivered_index_) ++counts_.reordered;
    max_delivered_index_ = delivered_any_ ? std::max(max_delivered_index_, a.packet.index) : a.packet.index;
    delivered_any_ = true;
  }
  push_(a.packet, a.at_ms);
}

}  // namespace hv::testing
