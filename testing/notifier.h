// Notifier: lets a test wait for what other threads do without polling. The
// threads change their state first and then call notify(); a wait re-checks
// its condition on every notify and returns as soon as it holds. The time-out
// only keeps a broken test from hanging: a passing one never reaches it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace hv::testing {

inline constexpr std::chrono::seconds kWaitBound{20};

class Notifier {
 public:
  // Wakes every wait to check its condition again. Takes a lock only to count
  // the call; allocates nothing. [any]
  void notify() {
    {
      std::lock_guard lock(mu_);
      ++calls_;
    }
    cv_.notify_all();
  }
  // True once `done()` holds; false when it still does not after `bound`.
  // The condition is checked with no lock of ours held, so it may take the
  // locks of the code under test even while that code calls notify() under
  // them.
  template <typename Pred>
  [[nodiscard]] bool wait(Pred done, std::chrono::milliseconds bound = kWaitBound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
      std::unique_lock lock(mu_);
      const uint64_t seen = calls_;
      lock.unlock();
      if (done()) return true;
      lock.lock();
      if (!cv_.wait_until(lock, deadline, [&] { return calls_ != seen; })) {
        lock.unlock();
        return done();
      }
    }
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  uint64_t calls_ = 0;
};

}  // namespace hv::testing
