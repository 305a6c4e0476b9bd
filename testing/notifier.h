// Notifier: lets a test wait for what other threads do without polling. The
// threads change their state first and then call notify(); a wait re-checks
// its condition on every notify and returns as soon as it holds. The time-out
// only keeps a broken test from hanging: a passing one never reaches it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace hv::testing {

inline constexpr std::chrono::seconds kWaitBound{20};

class Notifier {
 public:
  // Wakes every wait to check its condition again. Takes a lock held only
  // while a condition is checked; allocates nothing. [any]
  void notify() {
    { std::lock_guard lock(mu_); }
    cv_.notify_all();
  }
  // True once `done()` holds; false when it still does not after `bound`.
  template <typename Pred>
  [[nodiscard]] bool wait(Pred done, std::chrono::milliseconds bound = kWaitBound) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, bound, done);
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
};

}  // namespace hv::testing
