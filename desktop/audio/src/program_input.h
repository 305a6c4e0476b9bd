// One input ring of the program mix: a producer pushes interleaved 48 kHz
// stereo values (or mono voice samples, doubled), the "hv-program" thread
// pulls one 20 ms block a round. Nothing plays out until `start_frames` are
// queued; a queue that runs ahead is cut back to the start mark (at a pull
// above the trim mark, or at a push above twice it). Disabling the input
// empties it, and pushes are ignored while it is disabled. Storage is fixed
// at construction: no operation allocates. [any]; each call takes only this
// input's lock, and `enabled` is read without it.
#pragma once

#include <atomic>
#include <cstddef>
#include <optional>
#include <span>

#include "base/clock.h"
#include "base/mutex.h"
#include "desktop/audio/src/float_queue.h"
#include "desktop/audio/sound_block_sink.h"

namespace hv::audio {

class ProgramInput final : public SoundBlockSink {
 public:
  // Marks in stereo frames; `clock` dates the pushes and outlives the input.
  ProgramInput(size_t start_frames, size_t trim_frames, Clock& clock);

  // Appends the block, its length rounded down to an even number of values.
  void push_sounds(std::span<const float> stereo) noexcept override;
  // Appends each sample twice (left and right).
  void push_voices(std::span<const float> mono) noexcept;
  // Adds out.size() queued values times `gain` into `out` (nothing while not
  // primed); returns the largest magnitude taken, not-a-number passed over.
  float pull(std::span<float> out, float gain) noexcept;
  void enable(bool on) noexcept;
  bool enabled() const noexcept { return enabled_.load(std::memory_order_acquire); }
  // Time since the last accepted push; none after the input was emptied.
  std::optional<Clock::Duration> age() const noexcept;
  // Queued values (two per frame).
  size_t queued() const noexcept;

  size_t start_frames() const { return start_frames_; }
  size_t trim_frames() const { return trim_frames_; }

 private:
  void accepted_locked() noexcept REQUIRES(queue_.mu);

  const size_t start_frames_;
  const size_t trim_frames_;
  Clock& clock_;
  std::atomic<bool> enabled_{false};
  mutable FloatQueue queue_;
  bool primed_ GUARDED_BY(queue_.mu) = false;
  std::optional<Clock::TimePoint> last_push_ GUARDED_BY(queue_.mu);
};

}  // namespace hv::audio
