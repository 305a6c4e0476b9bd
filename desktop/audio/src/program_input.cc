/*
 * Buffers one input of the mix between its producer and the mixing thread. A push appends under
 * the queue's lock and dates itself; a pull waits for the start mark, then adds what is queued
 * into the caller's block. Both trim a queue that has grown too long, which bounds the delay when
 * the two sides run at different speeds.
 */
#include "desktop/audio/src/program_input.h"

#include <algorithm>
#include <cmath>

#include "desktop/audio/src/mix_add.h"

namespace hv::audio {

// Two values above the push bound, so a push never loses what the bound keeps.
ProgramInput::ProgramInput(size_t start_frames, size_t trim_frames, Clock& clock)
    : start_frames_(start_frames), trim_frames_(trim_frames), clock_(clock), queue_(4 * trim_frames + 2) {}

void ProgramInput::accepted_locked() noexcept {
  last_push_ = clock_.now();
  // With marks of 1920 and 5760 frames, a push leaving over 23040 values (240 ms) cuts the queue
  // to 3840 (40 ms).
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
  // Doubled in runs through a small stack block.
  constexpr size_t kRun = 256;
  float run[2 * kRun];
  // One lock spans the runs, so a pull never sees half a push.
  MutexLock lock(queue_.mu);
  for (size_t at = 0; at < mono.size(); at += kRun) {
    const size_t n = std::min(kRun, mono.size() - at);
    for (size_t i = 0; i < n; ++i) run[2 * i] = run[2 * i + 1] = mono[at + i];
    queue_.push(std::span<const float>(run, 2 * n));
  }
  accepted_locked();
}

float ProgramInput::pull(std::span<float> out, float gain) noexcept {
  MutexLock lock(queue_.mu);
  if (!primed_ && queue_.size() < 2 * start_frames_) return 0.0f;
  primed_ = true;
  if (queue_.size() > 2 * trim_frames_) queue_.trim_to(2 * start_frames_);
  float peak = 0.0f;
  const size_t n = std::min(out.size(), queue_.size());
  queue_.consume(n, [&](std::span<const float> run, size_t at) {
    peak = mix_add_peak(out.data() + at, run.data(), run.size(), gain, peak);
  });
  // A short queue is still played to its end, but the next pull then waits for the start mark
  // again instead of stuttering on scraps.
  if (n < out.size()) primed_ = false;
  return peak;
}

void ProgramInput::enable(bool on) noexcept {
  // Only the change from on to off empties the queue, so repeating the same setting every round is
  // cheap and harmless.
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
