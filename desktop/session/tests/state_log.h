// Collects one session's published states so that a test on real threads
// can wait for a wanted one.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

#include "desktop/session/session.h"

namespace hv::session {

// Collects one session's published states and waits for a wanted one.
class StateLog {
 public:
  StateCallback callback() {
    return [this](const UiState& s) {
      {
        std::lock_guard lock(mu_);
        last_ = s;
      }
      cv_.notify_all();
    };
  }
  bool wait(const std::function<bool(const UiState&)>& pred) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return pred(last_); });
  }
  UiState last() {
    std::lock_guard lock(mu_);
    return last_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  UiState last_;
};

}  // namespace hv::session
