// The time limit of the writer's sends: a write still in progress once its
// limit has passed has stalled. One timer per connection serves every write:
// it is armed for the write in progress when none is armed, and on expiry
// either finds that write stalled or is armed again for the write that is
// in progress by then. Pure arithmetic on times the caller reads.
#pragma once

#include <optional>

#include "base/clock.h"

namespace hv::relay {

class WriteDeadline {
 public:
  explicit WriteDeadline(Clock::Duration limit) : limit_(limit) {}

  // A write starts at `now`; gives the instant to arm the timer for, unless
  // it is armed already.
  std::optional<Clock::TimePoint> begin(Clock::TimePoint now);
  // The write in progress has finished.
  void end() { started_.reset(); }

  struct Expiry {
    bool stalled = false;
    std::optional<Clock::TimePoint> rearm_at;  // set when a later write is in progress
    bool operator==(const Expiry&) const = default;
  };
  // The timer armed as asked has fired at `now`.
  Expiry expired(Clock::TimePoint now);

 private:
  Clock::Duration limit_;
  std::optional<Clock::TimePoint> started_;  // start of the write in progress
  bool armed_ = false;
};

}  // namespace hv::relay
