#include "desktop/audio/room_sound.h"

#include <algorithm>
#include <cmath>

#include "base/utf8.h"

namespace hv::audio {
namespace {

SoundSetting clamped(float gain, bool muted) {
  return {std::isfinite(gain) ? std::clamp(gain, 0.0f, 2.0f) : 1.0f, muted};
}

// At most 16 senders have a receiver; a newcomer beyond them gets none.
constexpr size_t kMaxSoundReceivers = 16;

SoundReceiver* receiver_get_or_create(RoomSoundState& state, uint32_t peer) {
  if (auto it = state.receivers.find(peer); it != state.receivers.end()) return &it->second;
  if (state.receivers.size() >= kMaxSoundReceivers) return nullptr;
  return &state.receivers[peer];
}

}  // namespace

void room_sound_set(RoomSoundState& state, uint32_t peer, bool on, std::string_view name, std::string_view label) {
  if (!on) {
    state.receivers.erase(peer);
    return;
  }
  SoundReceiver* r = receiver_get_or_create(state, peer);
  if (!r) return;
  r->active = true;
  r->name = std::string(utf8_truncate_chars(name, 64));
  r->label = std::string(label);
  if (auto it = state.settings.find(peer); it != state.settings.end()) r->setting = it->second;
}

void room_sounds_retain(RoomSoundState& state, const std::set<uint32_t>& present) {
  std::erase_if(state.receivers, [&](const auto& e) { return !present.contains(e.first); });
}

void room_sound_set_volume(RoomSoundState& state, uint32_t peer, float gain, bool muted) {
  const SoundSetting s = clamped(gain, muted);
  state.settings[peer] = s;
  if (auto it = state.receivers.find(peer); it != state.receivers.end()) it->second.setting = s;
}

void sound_receive(RoomSoundState& state, uint32_t peer, ByteSpan frame, double arrival_ms) {
  SoundReceiver* r = receiver_get_or_create(state, peer);
  if (!r) return;
  if (!r->active) {
    ++r->dropped;
    return;
  }
  r->frames.emplace_back(arrival_ms, Bytes(frame.begin(), frame.end()));
  r->last_arrival_ms = arrival_ms;
  ++r->received;
}

void room_sound_mix_step(RoomSoundState& state, double /*now_ms*/, size_t size) {
  if (state.receivers.empty()) return;
  // Decoding and mixing the frames belong to the sound frame decoders; until
  // they run, the step keeps each stream within the buffering limit.
  const size_t max_frames = (2 * size + 8704 + kSoundFrameSamples - 1) / kSoundFrameSamples;
  for (auto& [peer, r] : state.receivers) {
    while (r.frames.size() > max_frames) {
      r.frames.pop_front();
      ++r.dropped;
    }
  }
}

}  // namespace hv::audio
