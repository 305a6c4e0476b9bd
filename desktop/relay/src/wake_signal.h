// WakeSignal: wakes a task of the relay's async run time from any thread.
// kNotifyOne wakes one waiter, or remembers one wake while nobody waits (the
// writers' wakes). kLatch wakes every waiter and stays set, so a waiter that
// arrives after the wake still sees it (the stop of a link). The wait itself
// is an Asio operation declared in desktop/relay/src/wake_wait.h.
#pragma once

#include <memory>
#include <vector>

#include "base/mutex.h"

namespace hv::relay {

class WakeSignal {
 public:
  enum class Mode { kNotifyOne, kLatch };
  explicit WakeSignal(Mode mode = Mode::kNotifyOne) : mode_(mode) {}
  ~WakeSignal();
  WakeSignal(const WakeSignal&) = delete;
  WakeSignal& operator=(const WakeSignal&) = delete;

  // Wakes as the mode says; never blocks. [any]
  void notify();
  // True while a wake is remembered (always once a latch is set). [any]
  bool pending() const;
  // Forgets a remembered wake of a kNotifyOne signal: one whose news the
  // waiter has since read for itself. [any]
  void forget();

  struct Waiter;  // one pending wait, defined with the wait

 private:
  friend struct WakeSignalAccess;
  const Mode mode_;
  mutable Mutex mu_;
  bool pending_ GUARDED_BY(mu_) = false;
  std::vector<std::shared_ptr<Waiter>> waiters_ GUARDED_BY(mu_);
};

}  // namespace hv::relay
