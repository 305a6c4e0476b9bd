// Clock: the only way code outside base/ and platform/ reads time. Owners pass
// a Clock& down; tests pass a FakeClock (testing/fake_clock.h).
#pragma once

#include <chrono>
#include <cstdint>

namespace hv {

class Clock {
 public:
  using Duration = std::chrono::steady_clock::duration;
  using TimePoint = std::chrono::steady_clock::time_point;
  using WallTime = std::chrono::system_clock::time_point;

  virtual ~Clock() = default;
  // Monotonic time. [any]
  virtual TimePoint now() const = 0;
  // Wall-clock time, for display and expiry checks only. [any]
  virtual WallTime wall_now() const = 0;
};

// The real clocks of the machine.
class SystemClock final : public Clock {
 public:
  TimePoint now() const override { return std::chrono::steady_clock::now(); }
  WallTime wall_now() const override { return std::chrono::system_clock::now(); }
  // One shared instance for owners at the top of the program.
  static SystemClock& instance();
};

// Milliseconds since 1970-01-01 UTC of a wall time (0 before 1970).
uint64_t unix_ms(Clock::WallTime t);

}  // namespace hv
