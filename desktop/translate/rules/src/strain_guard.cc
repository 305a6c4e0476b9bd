/*
 * Turns a running stall count into one-time on and off signals: three stalls inside ten seconds
 * switch strain on, and more than thirty seconds without a new stall switch it off.
 */
#include "desktop/translate/rules/strain_guard.h"

#include <algorithm>
#include <chrono>

namespace hv::translate {
namespace {

constexpr uint64_t kMaxNewPerCheck = 50;
constexpr auto kWindow = std::chrono::seconds(10);
constexpr auto kCalm = std::chrono::seconds(30);
constexpr size_t kStrainedAt = 3;

}  // namespace

StrainGuard strain_guard_start(uint64_t count, Clock::TimePoint now) { return {{}, count, now, false}; }

StrainChange strain_check(StrainGuard& g, uint64_t count, Clock::TimePoint now) {
  if (count > g.last_count) {
    // The cap bounds the queue: a jump of 1000 adds 50 entries, still far above the threshold.
    const uint64_t fresh = std::min(count - g.last_count, kMaxNewPerCheck);
    for (uint64_t i = 0; i < fresh; ++i) g.stalls.push_back(now);
    g.last_stall = now;
  }
  g.last_count = count;
  while (!g.stalls.empty() && now - g.stalls.front() > kWindow) g.stalls.pop_front();
  if (g.stalls.size() >= kStrainedAt) {
    if (g.strained) return StrainChange::kNone;
    g.strained = true;
    return StrainChange::kOn;
  }
  if (g.strained && now - g.last_stall > kCalm) {
    g.strained = false;
    return StrainChange::kOff;
  }
  return StrainChange::kNone;
}

}  // namespace hv::translate
