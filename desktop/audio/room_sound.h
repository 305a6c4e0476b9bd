// The room-sound receive state of a session: one receiver per member who
// shares sound (announced on the relay), the gain and mute chosen for each
// member (kept also for members without a receiver), and the playout of the
// DAW receive link. Received shared-sound frames are filed per member and
// trimmed to the mix's buffering limit by each mix step.
//
// The state sits behind its own lock `mu`; every function here expects the
// caller to hold it. sound_receive runs on the network side and may
// allocate; room_sound_mix_step runs on "hv-sound-mix".
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/mutex.h"
#include "desktop/audio/locked_playout.h"
#include "desktop/audio/sound_frame.h"

namespace hv::audio {

struct SoundSetting {
  float gain = 1.0f;  // 0..2
  bool muted = false;
  bool operator==(const SoundSetting&) const = default;
};

struct SoundReceiver {
  std::string name;   // at most 64 characters
  std::string label;
  bool active = false;
  SoundSetting setting;
  std::deque<std::pair<double, Bytes>> frames;  // (arrival ms, SoundFrame bytes)
  double last_arrival_ms = 0;
  uint64_t received = 0;
  uint64_t dropped = 0;
};

struct RoomSoundState {
  Mutex mu;
  std::map<uint32_t, SoundReceiver> receivers GUARDED_BY(mu);
  std::map<uint32_t, SoundSetting> settings GUARDED_BY(mu);
  std::shared_ptr<LockedPlayout> daw_playout GUARDED_BY(mu) = std::make_shared<LockedPlayout>();
};

// On: adds or refreshes the member's shared sound (active, name cut to 64
// characters, label kept, the member's recorded setting applied). Off:
// removes the member's receiver.
void room_sound_set(RoomSoundState& state, uint32_t peer, bool on, std::string_view name, std::string_view label)
    REQUIRES(state.mu);
// Removes the receivers of members not in `present` (all when it is empty).
void room_sounds_retain(RoomSoundState& state, const std::set<uint32_t>& present) REQUIRES(state.mu);
// Records the member's gain (clamped to 0..2; 1 when not finite) and
// mute flag, and applies them to the member's receiver when one exists.
void room_sound_set_volume(RoomSoundState& state, uint32_t peer, float gain, bool muted) REQUIRES(state.mu);
// Files one received SoundFrame of `peer`. A member who has not announced
// sound gets a receiver that stays inactive; its frames are dropped.
void sound_receive(RoomSoundState& state, uint32_t peer, ByteSpan frame, double arrival_ms) REQUIRES(state.mu);
// One step of the mix up to `now_ms`: returns at once when no stream is held;
// otherwise keeps at most 2 x size + 8704 samples (per channel) of frames per
// receiver, dropping the oldest.
void room_sound_mix_step(RoomSoundState& state, double now_ms, size_t size) REQUIRES(state.mu);

}  // namespace hv::audio
