// LockedPlayout: the DAW link's stand-in playout until the link runs its own
// Playout: a locked buffer of 48 kHz stereo audio that a receive link fills
// and the output device drains, and the reader that resamples it to an
// output device's rate.
//
// Threads: the filling side [network] and the reader [audio] meet at the
// playout's own lock; the reader only tries it and plays silence while it is
// busy, so the audio callback never waits. Storage is allocated once.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "base/mutex.h"
#include "desktop/audio/float_queue.h"
#include "desktop/audio/voice_session.h"

namespace hv::audio {

inline constexpr uint32_t kPlayoutRate = 48000;

class LockedPlayout {
 public:
  // Holds up to `capacity_frames` stereo frames; the oldest are dropped when full.
  explicit LockedPlayout(size_t capacity_frames = kPlayoutRate * 2);

  // Appends interleaved stereo frames. [any]
  void push(std::span<const float> stereo) noexcept;
  // Moves up to out.size() / 2 frames into `out` (zeros past what is held);
  // returns the frames taken, or nothing when the lock is busy. [audio]
  std::optional<size_t> try_pull(std::span<float> out) noexcept;
  size_t buffered_frames();

  void set_target_ms(double ms) noexcept { target_ms_.store(ms, std::memory_order_relaxed); }
  double target_ms() const noexcept { return target_ms_.load(std::memory_order_relaxed); }

 private:
  FloatQueue queue_;
  std::atomic<double> target_ms_{200.0};
};

// A reader of `playout` at `rate` Hz (linear interpolation; a rate outside
// 8 to 384 kHz counts as 48 kHz) that pulls and converts `chunk_frames`
// output frames at a time.
std::unique_ptr<MusicSource> locked_playout_reader_new(std::shared_ptr<LockedPlayout> playout, double rate,
                                                   size_t chunk_frames);

}  // namespace hv::audio
