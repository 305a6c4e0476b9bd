/*
 * Computes callback deadlines from times passed in, reading no clock itself.
 */
#include "platform/audio/src/null_pacer.h"

#include <algorithm>

namespace hv::platform {

NullPacer null_pacer_start(std::chrono::steady_clock::time_point now, std::chrono::steady_clock::duration period) {
  // null_pacer_wake divides by the period, so it must not be zero.
  return NullPacer{now, std::max(period, std::chrono::steady_clock::duration{1})};
}

NullWake null_pacer_wake(NullPacer& p, std::chrono::steady_clock::time_point now) {
  if (now < p.next) return {};
  // With a 10 ms period, waking 25 ms late owes 3 callbacks; 30 ms late owes 4, which is a gap.
  const int64_t owed = 1 + (now - p.next) / p.period;
  if (owed <= kNullCatchUpBuffers) {
    p.next += owed * p.period;
    return {static_cast<uint32_t>(owed), false};
  }
  ++p.num_gaps;
  p.next = now + p.period;
  return {1, true};
}

}  // namespace hv::platform
