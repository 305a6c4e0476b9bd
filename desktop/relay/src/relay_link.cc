/*
 * Gives callers access to a link's send queues, which its writers drain. A send stamps the message
 * with the runtime clock, pushes it under the queue lock and then wakes the WebSocket and datagram
 * sides. The backlog queries take the same lock, so each answers from one consistent state of the
 * queues.
 */
#include "desktop/relay/relay.h"

#include "desktop/relay/src/link_task.h"

namespace hv::relay {

void relay_send(const RelayLink& link, SendClass cls, Bytes payload) {
  LinkState& st = *link.state;
  const auto now = st.runtime.clock().now();
  const uint64_t pace = st.pace_bps.load(std::memory_order_relaxed);
  bool queued;
  {
    MutexLock lock(st.queues_mu);
    queued = st.queues.push(cls, std::move(payload), now, pace);
  }
  // A message the queues did not take leaves nothing new to write, so no writer is woken.
  if (!queued) return;
  // Notified after the lock is released, so a woken writer does not run straight into it.
  st.ws_wake.notify();
  st.quic->datagram_wake.notify();
}

std::optional<QueuedMessage> relay_dequeue(const RelayLink& link, Writer writer, bool video_allowed) {
  return dequeue_for(*link.state, writer, video_allowed, nullptr);
}

void relay_queues_reset(const RelayLink& link) {
  MutexLock lock(link.state->queues_mu);
  link.state->queues.reset();
}

Clock::Duration relay_backlog_age(const RelayLink& link) {
  const auto now = link.state->runtime.clock().now();
  MutexLock lock(link.state->queues_mu);
  return link.state->queues.backlog_age(now);
}

Clock::Duration relay_video_lateness(const RelayLink& link) {
  const auto now = link.state->runtime.clock().now();
  MutexLock lock(link.state->queues_mu);
  return link.state->queues.video_lateness(now);
}

VideoBacklog relay_video_backlog(const RelayLink& link) {
  const auto now = link.state->runtime.clock().now();
  MutexLock lock(link.state->queues_mu);
  // Both figures are read under one lock and so describe the same moment.
  return {link.state->queues.video_bytes(), link.state->queues.video_head_age(now)};
}

uint64_t relay_refine_backlog_bytes(const RelayLink& link) {
  MutexLock lock(link.state->queues_mu);
  return link.state->queues.refine_bytes();
}

bool relay_video_pending(const RelayLink& link) {
  MutexLock lock(link.state->queues_mu);
  return link.state->queues.video_pending();
}

}  // namespace hv::relay
