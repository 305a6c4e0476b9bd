// FakeClock: a Clock that moves only when a test advances it.
#pragma once

#include <atomic>

#include "base/clock.h"

namespace hv::testing {

class FakeClock final : public Clock {
 public:
  FakeClock();
  TimePoint now() const override;
  WallTime wall_now() const override;
  // Moves both the monotonic and the wall clock forward.
  void advance(Duration d);
  void set_wall(WallTime t);

 private:
  std::atomic<int64_t> mono_ns_;
  std::atomic<int64_t> wall_ns_;
};

}  // namespace hv::testing
