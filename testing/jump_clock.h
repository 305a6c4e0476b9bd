// JumpClock: the machine's clocks plus the jumps a test makes, for code that
// runs on real time while a test lets a long wait pass at once. [any]
#pragma once

#include <atomic>

#include "base/clock.h"

namespace hv::testing {

class JumpClock final : public Clock {
 public:
  TimePoint now() const override { return SystemClock::instance().now() + Duration(offset_.load()); }
  WallTime wall_now() const override {
    return SystemClock::instance().wall_now() +
           std::chrono::duration_cast<WallTime::duration>(Duration(offset_.load()));
  }
  // Both clocks move forward by `d` at once.
  void jump(Duration d) { offset_ += d.count(); }

 private:
  std::atomic<Duration::rep> offset_{0};
};

}  // namespace hv::testing
