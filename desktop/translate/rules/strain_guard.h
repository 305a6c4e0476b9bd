// Whether the audio worker is strained: three late ticks within 10 s make it
// so; it ends once fewer than three are that recent and the last one is more
// than 30 s old. Fed once a second with the stall counter. Pure, [any].
#pragma once

#include <cstdint>
#include <deque>

#include "base/clock.h"

namespace hv::translate {

struct StrainGuard {
  std::deque<Clock::TimePoint> stalls;  // oldest first
  uint64_t last_count = 0;
  Clock::TimePoint last_stall{};
  bool strained = false;
};

enum class StrainChange { kNone, kOn, kOff };

// A guard started at `now` with the counter at `count`.
StrainGuard strain_guard_start(uint64_t count, Clock::TimePoint now);
StrainChange strain_check(StrainGuard& guard, uint64_t count, Clock::TimePoint now);

}  // namespace hv::translate
