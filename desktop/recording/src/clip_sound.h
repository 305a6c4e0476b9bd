// The sound side of clips: the room's sound, the other members' voices and
// the member's own microphone mixed into 48 kHz stereo and cut into 20 ms
// Opus packets (64 kbit/s, complexity 5). Owned by "hv-clip"; no locks.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <vector>

#include "base/clock.h"
#include "desktop/recording/src/clip_buffer.h"

struct OpusEncoder;

namespace hv::recording {

inline constexpr size_t kClipMicRingLen = 48000;
inline constexpr size_t kClipPieceLen = 1920;  // 20 ms of 48 kHz stereo

struct OpusEncoderDeleter {
  void operator()(OpusEncoder* e) const;
};

struct ClipSound {
  std::deque<float> mic_ring;  // at most 48000 values
  std::vector<float> pending;  // 48 kHz stereo, fewer than 1920 between items
  double position = 0;
  float previous[2] = {0, 0};
  std::unique_ptr<OpusEncoder, OpusEncoderDeleter> opus;  // none: pieces are cut and dropped
};

// The clip's Opus encoder (48000 Hz stereo, audio mode, 64000 bit/s,
// complexity 5), or none when the library makes none.
std::unique_ptr<OpusEncoder, OpusEncoderDeleter> clip_opus_new();

// Appends microphone values, keeping the newest 48000.
void clip_sound_mic(ClipSound& s, std::span<const float> samples);

// Appends interleaved stereo at `rate` to the pending values, at 48 kHz by
// linear interpolation one input frame late; the position carries over.
void clip_resample_48k(ClipSound& s, std::span<const float> stereo, uint32_t rate);

// One Sound item: `room` interleaved with `channels` values a frame (the
// first again for mono), `voices` one a frame; mixed with the microphone
// ring, clamped to -1..1, resampled, and every whole 20 ms piece encoded and
// appended to `store` (stamped back from `now`, 20 ms apart, pruned after each).
void clip_sound_step(ClipSound& s, std::span<const float> room, std::span<const float> voices, uint16_t channels,
                     uint32_t rate, Clock::TimePoint now, ClipBuffer& store);

// Zeros and empties the pending values and empties the microphone ring.
void clip_sound_wipe(ClipSound& s);

}  // namespace hv::recording
