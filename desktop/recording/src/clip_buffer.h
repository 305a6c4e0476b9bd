// The Open Door memory buffer's store: the last 30 seconds of encoded
// pictures (groups that each open with a keyframe) and 20 ms Opus packets.
// Every byte it drops (pruned, cleared) is overwritten with zeros first.
// Owned by "hv-clip"; no locks.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "base/bytes.h"
#include "base/clock.h"

namespace hv::recording {

inline constexpr auto kClipKeep = std::chrono::seconds(30);
inline constexpr size_t kMaxOpusPacketLen = 1500;

struct EncodedFrame {
  Bytes bytes;  // one H.264 access unit, Annex B
  Clock::TimePoint time;
  bool key = false;
};

struct Gop {
  std::vector<EncodedFrame> frames;  // never empty; the first is a keyframe
};

struct SoundPacket {
  Bytes bytes;  // one Opus packet, at most 1500 bytes
  Clock::TimePoint time;
};

struct ClipBuffer {
  std::deque<Gop> gops;
  std::deque<SoundPacket> packets;
  uint16_t width = 640;
  uint16_t height = 360;
  uint16_t channels = 2;

  ClipBuffer() = default;
  ClipBuffer(const ClipBuffer&) = default;
  ClipBuffer& operator=(const ClipBuffer&) = delete;
  ~ClipBuffer();
};

// A keyframe opens a new group; another frame joins the newest group or,
// with none, is dropped. Then prunes at `now`.
void clip_buffer_push_video(ClipBuffer& b, EncodedFrame frame, Clock::TimePoint now);
// Drops whole groups whose first frame, and packets, are older than 30 s.
void clip_buffer_prune(ClipBuffer& b, Clock::TimePoint now);
// Overwrites every kept byte with zeros and empties the store.
void clip_buffer_clear(ClipBuffer& b);

// Zeros the bytes, then releases them. Every buffer of the store goes through
// here; tests replace it to see what is released.
void clip_release(Bytes& bytes) noexcept;
using ClipReleaseHook = void (*)(ByteSpan released);
void clip_set_release_hook_for_test(ClipReleaseHook hook);

}  // namespace hv::recording
