/*
 * Lowers a gain by a chosen depth while an envelope follower hears a signal. The depth snaps to a
 * step and the step becomes a linear target; TalkDucker::step then keeps envelope, hold and gain
 * from call to call, so it must see the values in order, one call per frame.
 */
#include "desktop/audio/talk_duck.h"

#include <algorithm>
#include <cmath>

namespace hv::audio {

// 10 lies 4 from step 6 and 2 from step 12, so it gives 12; values past 18 give 18.
uint32_t talk_duck_snap_db(uint32_t db) noexcept {
  static constexpr uint32_t kSteps[] = {0, 6, 12, 18};
  uint32_t best = kSteps[0];
  uint64_t best_dist = UINT64_MAX;
  for (uint32_t s : kSteps) {
    const uint64_t dist = db > s ? db - s : s - db;
    if (dist < best_dist) {  // strict: a tie keeps the smaller step
      best = s;
      best_dist = dist;
    }
  }
  return best;
}

float talk_duck_target(uint32_t db) noexcept {
  return std::pow(10.0f, -static_cast<float>(talk_duck_snap_db(db)) / 20.0f);
}

DuckCoefficients duck_coefficients(uint32_t rate) noexcept {
  const double fs = rate >= 8000 ? rate : 48000.0;
  auto coef = [fs](double ms) { return static_cast<float>(1.0 - std::exp(-1.0 / (ms * fs / 1000.0))); };
  DuckCoefficients k;
  k.attack = coef(5);
  k.release = coef(80);
  k.duck_down = coef(40);
  k.recover = coef(350);
  const double hold = std::trunc(fs * 0.35);
  k.hold_frames = hold <= 0 ? 0 : hold >= 4294967295.0 ? 4294967295u : static_cast<uint32_t>(hold);
  return k;
}

float TalkDucker::step(float v, float target) noexcept {
  // A NaN let into the envelope would stay there for good, so non-finite input counts as silence.
  const float x = std::isfinite(v) ? std::fabs(v) : 0.0f;
  envelope_ += (x - envelope_) * (x > envelope_ ? k_.attack : k_.release);
  if (target < 0.999f) {
    float t;
    if (envelope_ > 0.008f) {
      hold_ = k_.hold_frames;
      t = target;
    } else if (hold_ > 0) {
      --hold_;
      t = hold_ == 0 ? 1.0f : target;
    } else {
      t = 1.0f;
    }
    gain_ += (t - gain_) * (gain_ > t ? k_.duck_down : k_.recover);
    gain_ = std::min(1.0f, std::max(target, gain_));
  } else {
    gain_ = 1.0f;
  }
  return gain_;
}

}  // namespace hv::audio
