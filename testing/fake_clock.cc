#include "testing/fake_clock.h"

namespace hv::testing {

// Starts an hour after the steady epoch, so "now - 1 s" is a valid instant,
// and on 2026-12-15 for the wall clock.
FakeClock::FakeClock() : mono_ns_(3'600'000'000'000), wall_ns_(1'797'292'800'000'000'000) {}

Clock::TimePoint FakeClock::now() const {
  return TimePoint(std::chrono::duration_cast<Duration>(std::chrono::nanoseconds(mono_ns_.load())));
}

Clock::WallTime FakeClock::wall_now() const {
  return WallTime(std::chrono::duration_cast<WallTime::duration>(std::chrono::nanoseconds(wall_ns_.load())));
}

void FakeClock::advance(Duration d) {
  const int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
  mono_ns_ += ns;
  wall_ns_ += ns;
}

void FakeClock::set_wall(WallTime t) {
  wall_ns_ = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

}  // namespace hv::testing
