// The room sound of a session: the other members' shared sounds. One
// receiver per sender (at most 16), each with a JitterBuffer at 300 ms, a
// queue of decoded audio, a level meter and, while it takes part in a
// back-to-back handover, a tempo estimate. The mix step mixes them with
// each listener's volume settings and the handover gains into a one-second
// ring that the output device reads through a PlayoutResampler, and, when a
// program input is attached, into the program mix's room-sound input.
//
// Locking: the state sits behind its own lock `mu`; every function here
// that takes the state expects the caller to hold it. sound_receive and the
// announcements run on the network side; room_sound_mix_step on
// "hv-sound-mix"; the ring's reader (room_sound_render_add) on the output
// device thread, without the lock. The mix step allocates nothing once
// every receiver exists.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/mutex.h"
#include "desktop/audio/b2b.h"
#include "desktop/audio/jitter_buffer.h"
#include "desktop/audio/src/playout_resampler.h"
#include "desktop/audio/src/sample_ring.h"
#include "desktop/audio/sound_block_sink.h"
#include "desktop/audio/src/tempo.h"

namespace hv::audio {

inline constexpr size_t kMaxSoundReceivers = 16;
inline constexpr size_t kMaxSoundFrameLen = 16384;
inline constexpr int32_t kRoomSoundTargetMs = 300;

struct SoundSetting {
  float gain = 1.0f;  // 0..2
  bool muted = false;
  bool operator==(const SoundSetting&) const = default;
};

struct SoundReceiver {
  uint32_t peer = 0;
  std::string name;   // at most 64 characters
  std::string label;  // at most 40 characters
  SoundSetting setting;
  float level = 0;       // smoothed block peak
  bool playing = false;  // the buffer handed out received audio in the last block
  bool announced = false;
  std::unique_ptr<JitterBuffer> buffer;
  std::array<float, 2 * kSoundBlockValues> queue{};  // decoded values waiting for the mix
  size_t queued = 0;
  std::optional<OnsetEnvelope> onsets;  // while in a handover
  uint32_t onset_blocks = 0;
  bool tempo_detected = false;
  TempoEstimate tempo;
  double last_arrival = 0;  // creation or the last filed frame, ms
  float gain_playback = 1.0f;
  float gain_program = 1.0f;
};

struct RoomSound {
  Mutex mu;
  std::array<float, 2048> scratch GUARDED_BY(mu){};
  TempoScratch tempo_scratch GUARDED_BY(mu);
  std::map<uint32_t, SoundReceiver> receivers GUARDED_BY(mu);
  std::map<uint32_t, SoundSetting> settings GUARDED_BY(mu);
  // Written by the mix step only; read by the device through a resampler.
  const std::shared_ptr<SampleRing> ring = std::make_shared<SampleRing>();
  std::shared_ptr<SoundBlockSink> program GUARDED_BY(mu);  // the program mix's room-sound input
  std::shared_ptr<B2bState> b2b GUARDED_BY(mu);
};

// The receiver of `peer`, made (with the peer's recorded setting) when there
// is room; nullptr when 16 other peers hold one.
SoundReceiver* sound_receiver_get_or_create(RoomSound& room, uint32_t peer, double now_ms) REQUIRES(room.mu);
// On: the peer's receiver is announced with its name (cut to 64 characters)
// and label. Off: the receiver goes.
void sound_receiver_announce(RoomSound& room, uint32_t peer, bool on, std::string_view name, std::string_view label,
                             double now_ms) REQUIRES(room.mu);
// Removes the receivers of peers not in `present` (all when it is empty).
void sound_receivers_retain(RoomSound& room, const std::set<uint32_t>& present) REQUIRES(room.mu);
// Records the peer's volume (clamped to 0..2; 1 when not finite) and mute
// flag, and applies them to its receiver when it has one.
void sound_receiver_set_volume(RoomSound& room, uint32_t peer, float volume, bool muted) REQUIRES(room.mu);
// Files one SoundFrame from `peer`. Frames over 16384 bytes are dropped;
// frames of a peer that has not announced its sound are dropped, but give it
// a silent receiver that expires 5 s after it was made.
void sound_receive(RoomSound& room, uint32_t peer, ByteSpan frame, double now_ms) REQUIRES(room.mu);
// One step at `now_ms` for a device block of `block_frames`: expires silent
// receivers, then mixes up to 20 blocks of 20 ms while the ring holds less
// than two device blocks plus 8704 values.
void room_sound_mix_step(RoomSound& room, double now_ms, size_t block_frames) REQUIRES(room.mu);

// Adds the room sound read through `reader` (over RoomSound::ring) times
// `gain` into the interleaved `out` of `channels` channels; returns whether
// anything non-zero was added. [audio] No lock, no allocation.
bool room_sound_render_add(PlayoutResampler& reader, std::span<float> out, uint16_t channels,
                           float gain = 1.0f) noexcept;

}  // namespace hv::audio
