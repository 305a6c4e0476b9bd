/*
 * Hands a single turn from one poster to the next. post() starts a turn at once on an idle queue
 * or stores it, and finished(), given to each turn as its Done, starts the oldest waiting turn or
 * marks the queue idle.
 */
#include "desktop/commands/src/session_change.h"

#include <memory>

namespace hv::commands {

void SessionChangeStrand::post(Turn turn) {
  {
    std::lock_guard lock(mu_);
    if (busy_) {
      waiting_.push_back(std::move(turn));
      return;
    }
    busy_ = true;
  }
  // Runs outside the lock: a turn may call its Done before returning, and finished() takes mu_
  // again.
  turn([this] { finished(); });
}

void SessionChangeStrand::finished() {
  Turn next;
  {
    std::lock_guard lock(mu_);
    if (waiting_.empty()) {
      busy_ = false;
      return;
    }
    next = std::move(waiting_.front());
    waiting_.pop_front();
  }
  // busy_ stays true across the handover, so a post() arriving between two turns queues up instead
  // of starting beside this one.
  next([this] { finished(); });
}

SessionChangeStrand& session_change_strand() {
  static SessionChangeStrand strand;
  return strand;
}

}  // namespace hv::commands
