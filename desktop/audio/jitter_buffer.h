// JitterBuffer: the receive buffer of one SoundFrame stream. It files frames
// by sequence (512 slots, sequence modulo 512), decodes them with one
// SoundDecoder per codec, conceals up to four lost frames, steers its own
// delay target and a playback rate correction, and hands out 48 kHz stereo
// blocks, crossfading every discontinuity over 64 frames. Audio leaves it 64
// frames late, in blocks of 896 (spliced or first) or 960 frames.
//
// Times (`now`) are milliseconds from any monotonic clock of the caller.
// No lock of its own: the owner serialises every call and reads the public
// fields for its statistics. Slots, blocks and decoders are made at
// creation; push and pull allocate nothing in the steady state, except when
// a slot's payload must grow for a longer codec frame.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "base/bytes.h"
#include "desktop/audio/sound_decoder.h"
#include "desktop/audio/sound_frame.h"

namespace hv::audio {

inline constexpr size_t kJitterSlots = 512;
inline constexpr size_t kSpliceFrames = 64;

enum class JitterState : uint8_t { kIdle = 0, kBuffering = 1, kPlaying = 2 };
enum class BlockKind : uint8_t { kSilence = 0, kDecoded = 1, kConcealed = 2 };

struct FrameSlot {
  Bytes payload;  // the codec frame, reused between frames
  uint32_t sequence = 0;
  bool occupied = false;
  CodecId codec = CodecId::kOpus;
};

struct JitterCounters {
  uint64_t received = 0, late = 0, duplicates = 0, blocks_decoded = 0, blocks_concealed = 0, fec_blocks = 0,
           underruns = 0, catch_ups = 0, frames_skipped = 0, decode_failures = 0, stream_resets = 0,
           bytes = 0;  // whole frames, header included
  bool operator==(const JitterCounters&) const = default;
};

struct JitterPull {
  size_t frames = 0;  // stereo frames written: 896 or 960
  BlockKind kind = BlockKind::kSilence;
  bool spliced = false;
  bool operator==(const JitterPull&) const = default;
};

struct JitterBuffer {
  std::array<FrameSlot, kJitterSlots> slots;
  std::array<std::unique_ptr<SoundDecoder>, kNumCodecs> decoders;
  std::array<float, kSoundBlockValues> decoded{};
  std::array<float, kSoundBlockValues> last_good{};
  std::array<float, 2 * kSpliceFrames> tail{};
  bool tail_held = false;
  JitterState state = JitterState::kIdle;
  uint32_t stream_id = 0;
  bool have_stream = false;
  uint32_t next_seq = 0;
  bool have_next = false;
  uint32_t max_seq = 0;
  bool have_max = false;
  int32_t missing_run = 0;
  bool decoder_active = false;
  CodecId active_codec = CodecId::kOpus;
  std::optional<CodecId> last_codec;
  bool active = false;
  bool silence_pending = true;
  bool splice = false;
  bool have_last_good = false;
  bool fast_adapt = false;
  int32_t base_target_ms = 450;
  double target_ms = 450.0;
  double cap_ms = 1500.0;
  std::array<uint32_t, 2> reported_target_ms{450, 450};  // target_ms in whole ms, base_target_ms
  double avg_depth_ms = 0;
  bool avg_ready = false;
  double integral = 0;
  double rate_ratio = 1.0;
  double over_since = -1;
  double last_arrival = -1;
  double max_gap_ms = 0;
  double max_gap_time = 0;
  double last_underrun = -1e12;
  double last_decrease = 0;
  double last_pull = -1;
  JitterCounters counters;
};

// A buffer with a 450 ms target capped at 1500 ms, steady constants, and
// its three decoders.
std::unique_ptr<JitterBuffer> jitter_buffer_new();

// Sets the base and current target; raising the target of a playing buffer
// sends it back to buffering.
void jitter_buffer_set_target(JitterBuffer& jb, int32_t ms) noexcept;

// Files one SoundFrame that arrived at `now`. Frames that are malformed,
// sealed or not 960 stereo samples are dropped without trace; late frames
// and duplicates are counted and dropped.
void jitter_buffer_push(JitterBuffer& jb, ByteSpan frame, double now) noexcept;

// Writes the next block at `now` into `out` (at least 1920 floats, else
// nothing is written and 0 frames are returned).
JitterPull jitter_buffer_pull(JitterBuffer& jb, std::span<float> out, double now) noexcept;

// Frames held from next_seq up to max_seq (0 when none or negative).
uint32_t jitter_buffer_depth(const JitterBuffer& jb) noexcept;

}  // namespace hv::audio
