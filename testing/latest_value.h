// LatestValue: the newest value another thread published (a session's state
// snapshots, say), and a wait until it satisfies a condition. [any]
#pragma once

#include <functional>
#include <mutex>

#include "testing/notifier.h"

namespace hv::testing {

template <typename T>
class LatestValue {
 public:
  // A callback that publishes; it keeps this object's address.
  std::function<void(const T&)> callback() {
    return [this](const T& v) { set(v); };
  }
  void set(const T& v) {
    {
      std::lock_guard lock(mu_);
      value_ = v;
    }
    changed_.notify();
  }
  T get() const {
    std::lock_guard lock(mu_);
    return value_;
  }
  [[nodiscard]] bool wait(const std::function<bool(const T&)>& pred) {
    return changed_.wait([&] {
      std::lock_guard lock(mu_);
      return pred(value_);
    });
  }

 private:
  mutable std::mutex mu_;
  T value_{};
  Notifier changed_;
};

}  // namespace hv::testing
