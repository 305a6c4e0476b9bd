// How often a window's page is loaded again after its web process ended:
// at most `max_reloads` within any `window` of time, so a page whose
// process keeps dying stays down instead of spinning. [main]
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>

namespace hv::platform {

class ReloadLimit {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  explicit ReloadLimit(size_t max_reloads = 2, std::chrono::steady_clock::duration window = std::chrono::minutes(1))
      : max_(max_reloads), window_(window) {}

  // True (and counted) when a reload at `now` stays within the limit.
  bool take(TimePoint now) {
    while (!taken_.empty() && now - taken_.front() >= window_) taken_.pop_front();
    if (taken_.size() >= max_) return false;
    taken_.push_back(now);
    return true;
  }

 private:
  const size_t max_;
  const std::chrono::steady_clock::duration window_;
  std::deque<TimePoint> taken_;
};

}  // namespace hv::platform
