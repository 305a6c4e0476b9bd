// BootClock: time since boot with the machine's suspends included
// (CLOCK_BOOTTIME). The monotonic clock of Clock::now() stops while the
// machine sleeps; this one runs on, so the two part by the length of a
// suspend, while a process that merely stalled sees both advance alike.
#pragma once

#include "base/clock.h"

namespace hv {

class BootClock {
 public:
  virtual ~BootClock() = default;
  // [any]
  virtual Clock::TimePoint now() const = 0;
  // The machine's boot clock.
  static const BootClock& system();
};

// A clock that never sees a suspend: the boot clock of any Clock but the
// system's (fake and jumping clocks in tests).
class BootClockOf final : public BootClock {
 public:
  explicit BootClockOf(const Clock& clock) : clock_(clock) {}
  Clock::TimePoint now() const override { return clock_.now(); }

 private:
  const Clock& clock_;
};

}  // namespace hv
