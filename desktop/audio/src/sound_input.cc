#include "desktop/audio/sound_input.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "base/mutex.h"
#include "desktop/audio/src/mix_add.h"

namespace hv::audio {

void SoundInput::set_gain(float level) noexcept {
  gain.store(std::isnan(level) ? 0.0f : std::clamp(level, 0.0f, 2.0f), std::memory_order_relaxed);
}

void sound_share_push(SoundInput& input, std::span<const float> values) noexcept {
  MutexLock lock(input.queue.mu);
  input.queue.push(values);
}

void sound_input_mix_into(SoundInput& input, std::span<float> block) noexcept {
  const float gain = input.gain.load(std::memory_order_relaxed);
  float peak = 0.0f;
  // Taken through a stack buffer, so the lock is held only for the copy.
  std::array<float, kSoundBlock> run;
  for (size_t at = 0; at < block.size();) {
    size_t n = 0;
    {
      MutexLock lock(input.queue.mu);
      n = input.queue.pop_some(std::span<float>(run).first(std::min(run.size(), block.size() - at)));
    }
    peak = mix_add_peak(block.data() + at, run.data(), n, gain, peak);
    at += n;
    if (n < run.size()) break;  // the queue ran dry
  }
  input.peak.store(peak, std::memory_order_relaxed);
}

void sound_soft_clip(std::span<float> block) noexcept {
  constexpr float kKnee = 0.7f;
  constexpr float kRoom = 0.3f;
  // Most blocks stay under the knee: a first pass without branches finds out.
  bool over = false;
  for (const float x : block) over |= std::fabs(x) > kKnee;
  if (!over) return;
  for (float& x : block) {
    const float m = std::fabs(x);
    if (m > kKnee) x = std::copysign(kKnee + kRoom * std::tanh((m - kKnee) / kRoom), x);
  }
}

}  // namespace hv::audio
