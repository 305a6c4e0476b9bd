// FakeBootClock: the boot clock beside a FakeClock. FakeClock::advance moves
// both (a process that stalled); suspend() moves only this one and the wall
// clock, as a machine's sleep does.
#pragma once

#include <atomic>

#include "base/boot_clock.h"
#include "testing/fake_clock.h"

namespace hv::testing {

class FakeBootClock final : public BootClock {
 public:
  explicit FakeBootClock(FakeClock& clock) : clock_(clock) {}
  Clock::TimePoint now() const override { return clock_.now() + Clock::Duration(slept_.load()); }
  void suspend(Clock::Duration d) {
    slept_ += d.count();
    clock_.set_wall(clock_.wall_now() + std::chrono::duration_cast<Clock::WallTime::duration>(d));
  }

 private:
  FakeClock& clock_;
  std::atomic<Clock::Duration::rep> slept_{0};
};

}  // namespace hv::testing
