/*
 * Mixes the shared sound of a room's peers into one stereo stream. sound_receive puts a peer's
 * frames into its jitter buffer, and room_sound_mix_step pulls them out in blocks, applies volume
 * and handover gains and writes the sum to the ring. An optional program output gets a second mix
 * with its own gains. A receiver must be announced before its frames count, while volume settings
 * live apart from receivers and outlast them.
 */
#include "desktop/audio/room_sound.h"

#include <algorithm>
#include <cmath>

#include "base/utf8.h"
#include "desktop/audio/sound_share_label.h"

namespace hv::audio {
namespace {

constexpr double kUnannouncedLifeMs = 5000;
constexpr size_t kMaxBlocksPerStep = 20;
constexpr uint32_t kTempoEveryBlocks = 50;

// A gain that is not finite becomes 1.0; others are held to 0 to 2, so -1 gives 0 and 3 gives 2.
SoundSetting clamped(float gain, bool muted) {
  return {std::isfinite(gain) ? std::clamp(gain, 0.0f, 2.0f) : 1.0f, muted};
}

// Everything above 0.7 bends towards 1.0 and never reaches it.
void soft_clip(std::span<float> block) {
  for (float& x : block) {
    const float a = std::fabs(x);
    // The curve leaves 0.7 with slope 1, so there is no kink at the joint. An input of 1.0 gives
    // 0.7 + 0.3 * tanh(1), about 0.93, and copysign restores the sign.
    if (a > 0.7f) x = std::copysign(0.7f + 0.3f * std::tanh((a - 0.7f) / 0.3f), x);
  }
}

// Pulls the receiver's buffer until a whole block is queued.
void fill_queue(RoomSound& room, SoundReceiver& r, double now) REQUIRES(room.mu) {
  while (r.queued < kSoundBlockValues) {
    const JitterPull p = jitter_buffer_pull(*r.buffer, room.scratch, now);
    std::copy_n(room.scratch.begin(), 2 * p.frames, r.queue.begin() + static_cast<ptrdiff_t>(r.queued));
    // A pull may bring more than was missing; the surplus stays queued for the next block.
    r.queued += 2 * p.frames;
  }
}

// Needs a whole block queued, which fill_queue ensures. Copying forwards is right although the
// ranges may overlap, because the destination starts first.
void take_block(SoundReceiver& r) {
  std::copy(r.queue.begin() + kSoundBlockValues, r.queue.begin() + static_cast<ptrdiff_t>(r.queued), r.queue.begin());
  r.queued -= kSoundBlockValues;
}

// Tempo is followed only during a handover; leaving one drops the onset history, so the next
// starts afresh. An estimate below the confidence limit clears the flag but keeps the last tempo
// value.
void follow_tempo(RoomSound& room, SoundReceiver& r, std::span<const float> block, bool in_handover)
    REQUIRES(room.mu) {
  if (!in_handover) {
    r.onsets.reset();
    r.tempo_detected = false;
    return;
  }
  if (!r.onsets) r.onsets.emplace();
  onset_envelope_push(*r.onsets, block);
  if (++r.onset_blocks % kTempoEveryBlocks != 0) return;
  const auto t = tempo_estimate(*r.onsets, room.tempo_scratch);
  r.tempo_detected = t && t->confidence >= kTempoDetectedConfidence;
  if (r.tempo_detected) r.tempo = *t;
}

}  // namespace

// Returns null when the room is full and the peer is new. A new receiver takes over any volume set
// for that peer earlier.
SoundReceiver* sound_receiver_get_or_create(RoomSound& room, uint32_t peer, double now) {
  if (auto it = room.receivers.find(peer); it != room.receivers.end()) return &it->second;
  if (room.receivers.size() >= kMaxSoundReceivers) return nullptr;
  SoundReceiver& r = room.receivers[peer];
  r.peer = peer;
  r.buffer = jitter_buffer_new();
  jitter_buffer_set_target(*r.buffer, kRoomSoundTargetMs);
  r.last_arrival = now;
  if (auto it = room.settings.find(peer); it != room.settings.end()) r.setting = it->second;
  return &r;
}

void sound_receiver_announce(RoomSound& room, uint32_t peer, bool on, std::string_view name, std::string_view label,
                             double now) {
  // Switching off drops the receiver with all its queued sound, but the peer's volume stays in
  // room.settings for its next share.
  if (!on) {
    room.receivers.erase(peer);
    return;
  }
  SoundReceiver* r = sound_receiver_get_or_create(room, peer, now);
  if (!r) return;
  r->announced = true;
  r->name = std::string(utf8_truncate_chars(name, 64));
  r->label = sound_share_label(label);
}

void sound_receivers_retain(RoomSound& room, const std::set<uint32_t>& present) {
  std::erase_if(room.receivers, [&](const auto& e) { return !present.contains(e.first); });
}

void sound_receiver_set_volume(RoomSound& room, uint32_t peer, float volume, bool muted) {
  const SoundSetting s = clamped(volume, muted);
  room.settings[peer] = s;
  if (auto it = room.receivers.find(peer); it != room.receivers.end()) it->second.setting = s;
}

void sound_receive(RoomSound& room, uint32_t peer, ByteSpan frame, double now) {
  // A bigger frame is no 20 ms of any codec we play, and 512 slots of them
  // would hold 8 MiB per sender.
  if (frame.size() > kMaxSoundFrameLen) return;
  SoundReceiver* r = sound_receiver_get_or_create(room, peer, now);
  // A frame that comes before the announcement creates a receiver but is dropped. It does not
  // renew last_arrival either, so an unannounced receiver expires 5 s after its creation even if
  // frames keep coming.
  if (!r || !r->announced) return;
  jitter_buffer_push(*r->buffer, frame, now);
  r->last_arrival = now;
}

void room_sound_mix_step(RoomSound& room, double now, size_t block_frames) {
  if (room.receivers.empty()) return;
  std::erase_if(room.receivers,
                [&](const auto& e) { return !e.second.announced && now - e.second.last_arrival >= kUnannouncedLifeMs; });
  if (room.receivers.empty()) return;

  SampleRing& ring = *room.ring;
  // Counted in values, two per frame: 480 block_frames give a limit of 9664 values, about 100 ms
  // at 48 kHz.
  const size_t fill_limit = 2 * block_frames + 8704;
  std::array<float, kSoundBlockValues> mix, program;
  // The free space test lets the write below always fit a whole block; the block cap bounds the
  // work of one call.
  for (size_t n = 0; n < kMaxBlocksPerStep && ring.fill() < fill_limit && ring.free_space() > kSoundBlockValues;
       ++n) {
    mix.fill(0.0f);
    if (room.program) program.fill(0.0f);
    for (auto& [peer, r] : room.receivers) {
      fill_queue(room, r, now);
      const std::span<const float> block(r.queue.data(), kSoundBlockValues);
      // A muted peer is still pulled and measured, so its buffer keeps draining and its level
      // still shows.
      const float c = r.setting.muted ? 0.0f : r.setting.gain;
      float peak = 0;
      for (float x : block) peak = std::max(peak, std::fabs(x));
      const B2bGains g = room.b2b ? b2b_gains(*room.b2b, peer, now) : B2bGains{};
      // Ramps from the last block's handover gain to the new one, so a handover makes no step
      // between blocks.
      mix_add_ramped(mix, block, r.gain_playback * c, g.playback * c);
      if (room.program) mix_add_ramped(program, block, r.gain_program * c, g.program * c);
      r.gain_playback = g.playback;
      r.gain_program = g.program;
      follow_tempo(room, r, block, g.involved);
      // Smooths the meter: a steady peak of 1 starting from 0 reads 0.3, 0.51, then 0.657.
      r.level = 0.7f * r.level + 0.3f * peak;
      r.playing = r.buffer->active;
      // Must come last, because block is a view of the queue's front, which this overwrites.
      take_block(r);
    }
    soft_clip(mix);
    if (room.program) {
      soft_clip(program);
      room.program->push_sounds(program);
    }
    ring.write(mix);
  }
}

bool room_sound_render_add(PlayoutResampler& reader, std::span<float> out, uint16_t channels, float gain) noexcept {
  return resampler_add_to_device(reader, out, channels, gain);
}

}  // namespace hv::audio
