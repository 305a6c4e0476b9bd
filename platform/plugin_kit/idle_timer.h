// Our own idle timer, for a host that offers none: a thread "hv-plugin-idle"
// that calls `tick` every `period` until the timer is destroyed. The
// destructor stops and joins it (after a tick in progress).
#pragma once

#include <chrono>
#include <functional>
#include <thread>

#include "base/mutex.h"

namespace hv::kit {

class IdleTimer {
 public:
  IdleTimer(std::chrono::milliseconds period, std::function<void()> tick);
  ~IdleTimer();
  IdleTimer(const IdleTimer&) = delete;
  IdleTimer& operator=(const IdleTimer&) = delete;

 private:
  void run();

  const std::chrono::milliseconds period_;
  std::function<void()> tick_;
  Mutex mu_;
  CondVar wake_;
  bool stop_ GUARDED_BY(mu_) = false;
  std::thread thread_;
};

}  // namespace hv::kit
