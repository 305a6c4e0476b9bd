// The pacing of a 20 ms sending loop on absolute deadlines from its start:
// no drift, and after a stall of more than 200 ms the count jumps to the
// present instead of sending a burst of catch-up cycles. Pure. [any]
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace hv::audio {

inline constexpr std::chrono::milliseconds kCyclePeriod{20};
inline constexpr std::chrono::milliseconds kCycleResyncLate{200};

struct CyclePace {
  uint64_t next_cycle = 0;
  // Time since the start to wait for before the next cycle; none to run it at once.
  std::optional<std::chrono::microseconds> wake;
};

// After cycle `cycle` has ended `elapsed` after the start.
CyclePace cycle_pace(uint64_t cycle, std::chrono::microseconds elapsed);

}  // namespace hv::audio
