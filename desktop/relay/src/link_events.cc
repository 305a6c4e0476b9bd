/*
 * A mutex-guarded queue passes events to the owner in sending order until the receiver closes,
 * which empties it for good.
 */
#include "desktop/relay/src/link_events.h"

#include <nlohmann/json.hpp>

namespace hv::relay {

void LinkEventChannel::send(LinkEvent event) {
  {
    MutexLock lock(mu_);
    if (receiver_gone_) return;
    events_.push_back(std::move(event));
  }
  // Outside the lock, so the woken receiver need not wait for it.
  cv_.notify_one();
}

std::optional<LinkEvent> LinkEventChannel::receive_for(std::chrono::milliseconds timeout) {
  MutexLock lock(mu_);
  if (!cv_.wait_for(lock, timeout, [&]() REQUIRES(mu_) { return !events_.empty(); })) {
    return std::nullopt;
  }
  LinkEvent e = std::move(events_.front());
  events_.pop_front();
  return e;
}

std::optional<LinkEvent> LinkEventChannel::try_receive() {
  MutexLock lock(mu_);
  if (events_.empty()) return std::nullopt;
  LinkEvent e = std::move(events_.front());
  events_.pop_front();
  return e;
}

void LinkEventChannel::close_receiver() {
  MutexLock lock(mu_);
  // Set under the same lock as the clear, so no later send refills the queue.
  receiver_gone_ = true;
  events_.clear();
}

}  // namespace hv::relay
