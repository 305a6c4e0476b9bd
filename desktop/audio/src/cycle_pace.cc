/*
 * Places cycle ends on a fixed 20 ms grid from the start, so one late cycle does not shift later
 * deadlines.
 */
#include "desktop/audio/src/cycle_pace.h"

namespace hv::audio {

CyclePace cycle_pace(uint64_t cycle, std::chrono::microseconds elapsed) {
  const std::chrono::microseconds deadline = kCyclePeriod * static_cast<int64_t>(cycle + 1);
  if (deadline > elapsed) return {.next_cycle = cycle + 1, .wake = deadline};
  if (elapsed - deadline > kCycleResyncLate) {
    const auto whole_ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed);
    // Cycle 9 ending at 1234 ms is 1034 ms late, so the count jumps to 61.
    return {.next_cycle = static_cast<uint64_t>(whole_ms / kCyclePeriod), .wake = std::nullopt};
  }
  return {.next_cycle = cycle + 1, .wake = std::nullopt};
}

}  // namespace hv::audio
