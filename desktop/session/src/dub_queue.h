// The dubbed-speech queue: clips of translated speech, each of one member at
// one gain, played in order into the 20 ms dub block of the voice step. The
// samples sit in one ring allocated at construction, so mixing a block never
// allocates or frees. Behind its own lock; the translator [any] pushes and
// the voice step [hv-voice] mixes, each holding it for one copy.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/mutex.h"

namespace hv::session {

// Whose own voice to bring back to full level and whose to lower, reported
// only in the block where the dubbed member changes.
struct DuckChange {
  std::optional<uint32_t> restore;
  std::optional<uint32_t> duck;
  bool operator==(const DuckChange&) const = default;
};

class DubQueue {
 public:
  static constexpr size_t kDefaultCapacity = 48000 * 10;  // 10 s of samples
  static constexpr size_t kMaxClips = 64;

  explicit DubQueue(size_t capacity = kDefaultCapacity);

  // Queues one clip of `member`'s dubbed speech; false (nothing queued) when
  // the ring or the clip list has no room for it. [any]
  bool push(uint32_t member, std::span<const float> samples, float gain);

 private:
  struct Clip {
    uint32_t member = 0;
    float gain = 1;
    size_t left = 0;  // samples still to play
  };
  friend DuckChange dub_mix_block(DubQueue& q, std::span<float, 960> block) noexcept;
  friend void dub_clear(DubQueue& q);

  Mutex mu_;
  std::vector<float> ring_ GUARDED_BY(mu_);
  size_t head_ GUARDED_BY(mu_) = 0;
  size_t size_ GUARDED_BY(mu_) = 0;
  std::array<Clip, kMaxClips> clips_ GUARDED_BY(mu_){};
  size_t first_clip_ GUARDED_BY(mu_) = 0;
  size_t num_clips_ GUARDED_BY(mu_) = 0;
  std::optional<uint32_t> playing_ GUARDED_BY(mu_);
};

// Zeroes `block` and fills it from the queue (each clip's samples times its
// gain, clips taken in order until the block is full or the queue empty).
// [hv-voice]
DuckChange dub_mix_block(DubQueue& q, std::span<float, 960> block) noexcept;
// Empties the queue.
void dub_clear(DubQueue& q);

}  // namespace hv::session
