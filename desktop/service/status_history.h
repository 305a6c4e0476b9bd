// Two bounded first-in-first-out rings of the status samples the session's
// status report builds: the 30 most recent and the last 300. The caller holds
// the session's lock around push.
#pragma once

#include <cstddef>
#include <deque>

namespace hv::service {

template <class Sample>
struct StatusHistory {
  static constexpr size_t kLong = 300;
  static constexpr size_t kRecent = 30;
  std::deque<Sample> long_samples;
  std::deque<Sample> recent;
};

template <class Sample>
void status_history_push(StatusHistory<Sample>& history, Sample sample) {
  if (history.recent.size() >= StatusHistory<Sample>::kRecent) history.recent.pop_front();
  history.recent.push_back(sample);
  if (history.long_samples.size() >= StatusHistory<Sample>::kLong) history.long_samples.pop_front();
  history.long_samples.push_back(std::move(sample));
}

}  // namespace hv::service
