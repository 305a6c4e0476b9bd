// The App's sleep port for a test that holds the bodies' waits: the
// machine's sleep until hold(), then each wait is recorded and lasts until
// release(). Its state is shared with the port, which a body's thread may
// still be leaving when the test ends.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/audio/sleep.h"
#include "testing/notifier.h"

namespace hv::commands {

class HeldWaits {
 public:
  using Duration = std::chrono::steady_clock::duration;

  platform::SleepFn sleep() const {
    return [s = state_](Duration d) {
      if (!s->hold) return platform::thread_sleep(d);
      {
        std::lock_guard lock(s->mu);
        s->held.push_back(d);
      }
      s->changed.notify();
      (void)s->changed.wait([&] { return s->released.load(); });
    };
  }
  void hold() { state_->hold = true; }
  void release() {
    state_->released = true;
    state_->changed.notify();
  }
  // Waits until `n` waits have begun; the waits asked for, in order.
  std::vector<Duration> wait_held(size_t n) const {
    (void)state_->changed.wait([&] { return held().size() >= n; });
    return held();
  }
  std::vector<Duration> held() const {
    std::lock_guard lock(state_->mu);
    return state_->held;
  }

 private:
  struct State {
    std::atomic<bool> hold{false}, released{false};
    std::mutex mu;
    std::vector<Duration> held;
    hv::testing::Notifier changed;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace hv::commands
