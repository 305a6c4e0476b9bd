/*
 * Keeps a smoothed speed figure per chunk length under one lock and picks the shortest chunk that
 * the measurements allow.
 */
#include "voice-translate/src/rtf_tracker.h"

#include <fmt/format.h>

namespace hv::vt {

void RtfTracker::rtf_update(int chunk_ms, double ms_per_chunk) {
  MutexLock lock(mu_);
  double* slot = chunk_ms == 160 ? &r160_ : chunk_ms == 320 ? &r320_ : chunk_ms == 560 ? &r560_ : nullptr;
  if (!slot) return;
  const double x = ms_per_chunk / chunk_ms;
  *slot = *slot < 0 ? x : 0.8 * *slot + 0.2 * x;
}

int RtfTracker::default_chunk_ms() const {
  MutexLock lock(mu_);
  if (r320_ >= 0) {
    if (r320_ > 0.7) return 560;
    // An unmeasured 160 is estimated from 320: 0.2 gives 0.34, so 160 is chosen.
    const double q = r160_ >= 0 ? r160_ : 1.7 * r320_;
    return q < 0.35 ? 160 : 320;
  }
  if (r160_ >= 0) return r160_ < 0.5 ? 160 : 320;
  // With nothing measured, -1 passes and gives 320.
  return r560_ < 0.35 ? 320 : 560;
}

std::string RtfTracker::rtf_text() const {
  MutexLock lock(mu_);
  return fmt::format("160:{:.3f} 320:{:.3f} 560:{:.3f}", r160_, r320_, r560_);
}

}  // namespace hv::vt
