#include "desktop/audio/program_input.h"

#include <cmath>

namespace hv::audio {

// Two values above the push bound, so a push never loses what the bound keeps.
ProgramInput::ProgramInput(size_t start_frames, size_t trim_frames, Clock& clock)
    : start_frames_(start_frames), trim_frames_(trim_frames), clock_(clock), queue_(4 * trim_frames + 2) {}

void ProgramInput::accepted_locked() noexcept {
  last_push_ = clock_.now();
  if (queue_.size() > 4 * trim_frames_) queue_.trim_to(2 * start_frames_);
}

void ProgramInput::push_sounds(std::span<const float> stereo) noexcept {
  if (!enabled()) return;
  stereo = stereo.first(stereo.size() & ~size_t{1});
  MutexLock lock(queue_.mu);
  queue_.push(stereo);
  accepted_locked();
}

void ProgramInput::push_voices(std::span<const float> mono) noexcept {
  if (!enabled()) return;
  MutexLock lock(queue_.mu);
  for (float x : mono) {
    queue_.push(x);
    queue_.push(x);
  }
  accepted_locked();
}

float ProgramInput::pull(std::span<float> out, float gain) noexcept {
  MutexLock lock(queue_.mu);
  if (!primed_ && queue_.size() < 2 * start_frames_) return 0.0f;
  primed_ = true;
  if (queue_.size() > 2 * trim_frames_) queue_.trim_to(2 * start_frames_);
  float peak = 0.0f;
  for (float& o : out) {
    float x;
    if (!queue_.pop(x)) {
      primed_ = false;
      break;
    }
    o += x * gain;
    // A not-a-number value never wins the comparison.
    if (std::fabs(x) > peak) peak = std::fabs(x);
  }
  return peak;
}

void ProgramInput::enable(bool on) noexcept {
  if (enabled_.exchange(on, std::memory_order_acq_rel) && !on) {
    MutexLock lock(queue_.mu);
    queue_.drop_front(queue_.size());
    primed_ = false;
    last_push_.reset();
  }
}

std::optional<Clock::Duration> ProgramInput::age() const noexcept {
  MutexLock lock(queue_.mu);
  if (!last_push_) return std::nullopt;
  const Clock::TimePoint now = clock_.now();
  return now > *last_push_ ? now - *last_push_ : Clock::Duration::zero();
}

size_t ProgramInput::queued() const noexcept {
  MutexLock lock(queue_.mu);
  return queue_.size();
}

}  // namespace hv::audio
