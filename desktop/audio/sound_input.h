// One captured source of a sound share: the capture thread pushes interleaved
// 48 kHz stereo values, the sending thread takes one 20 ms block a cycle.
// The queue keeps the newest 200 ms; the gain (0..2) and the last block's
// peak are atomics read without the queue lock. [any]
#pragma once

#include <atomic>
#include <cstddef>
#include <span>

#include "desktop/audio/src/float_queue.h"

namespace hv::audio {

inline constexpr size_t kSoundInputCapacity = 19200;  // 9600 frames, 200 ms
inline constexpr size_t kSoundBlock = 1920;           // 960 stereo frames, 20 ms

struct SoundInput {
  explicit SoundInput(float level = 1.0f) : queue(kSoundInputCapacity) { set_gain(level); }

  // The source's level clamped to 0..2 (not a number counts as 0).
  void set_gain(float level) noexcept;

  FloatQueue queue;
  std::atomic<float> gain{1.0f};
  std::atomic<float> peak{0.0f};
};

// Appends `values`, dropping the oldest beyond 200 ms. The consumer of a
// shared source's capture does exactly this. Allocates nothing.
void sound_share_push(SoundInput& input, std::span<const float> values) noexcept;

// Takes block.size() values from the front (zeros for what is missing), adds
// each times the gain into `block`, and stores the largest magnitude taken
// (before the gain) as the peak.
void sound_input_mix_into(SoundInput& input, std::span<float> block) noexcept;

// Bends every value above 0.7 in magnitude smoothly towards 1.0:
// sign(x) * (0.7 + 0.3 * tanh((|x| - 0.7) / 0.3)).
void sound_soft_clip(std::span<float> block) noexcept;

}  // namespace hv::audio
