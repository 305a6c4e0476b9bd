// Sound sharing, volumes, low delay and the DAW receive link slot.
#include <algorithm>
#include <cmath>

#include "desktop/session/src/session_impl.h"
#include "desktop/session/voice.h"

namespace hv::session {
namespace {

// Changes how the session shares and plays sound: it starts and stops the sound share, sets a
// peer's volume, switches low delay and holds the DAW link slot. Each piece of state is changed
// under its own lock. The share and volume calls and the low delay switch publish the session
// state once those locks are released. The share and the DAW link are shared pointers, so they are
// taken or copied out of their slot under the lock and used after it is released.
constexpr size_t kRoomSoundReaderFrames = 4096;

// A policy other than "everyone" and "host" falls through to the role rule, which bars listeners
// only.
bool may_share_sound(const UiState& ui) {
  if (ui.sound_policy == "everyone") return true;
  if (ui.sound_policy == "host") return ui.i_am_host;
  return ui.my_role != "listener";
}

// Returns a counted copy, so the caller's link stays alive even if session_set_daw_link replaces
// it right after the unlock.
std::shared_ptr<audio::DawLink> daw_link(Session& s) {
  MutexLock lock(s.voice.daw_mu);
  return s.voice.daw;
}

}  // namespace

Status<std::string> session_start_sound_share(Session& s, std::vector<std::shared_ptr<SoundCapture>> captures,
                                              std::string_view label) {
  return session_start_sound_share_sources(s, SoundShareSources{.captures = std::move(captures), .inputs = {}}, label);
}

Status<std::string> session_start_sound_share_sources(Session& s, SoundShareSources sources, std::string_view label) {
  bool allowed = false;
  {
    RoomLock lock(s);
    allowed = may_share_sound(s.room.ui);
  }
  if (!allowed) return std::string(kSoundShareRefused);  // the captures go with the sources
  // The old share is stopped and its slot emptied before the new one starts. This also publishes
  // once, so a successful start publishes twice.
  session_stop_sound_share(s);
  // Runs without sound_share_mu, which is why another start can fill the slot before the exchange
  // below. The callback keeps its own copy of e2e and answers true when there is none.
  std::shared_ptr<SoundShare> share = s.audio->sound_share_start(
      s.link, std::move(sources), label, [e2e = s.e2e] { return !e2e || e2e->is_plain(); });
  std::shared_ptr<SoundShare> raced;
  {
    MutexLock lock(s.sound_share_mu);
    // A share that got into the slot in the meantime is stopped and dropped.
    raced = std::exchange(s.sound_share, std::move(share));
  }
  if (raced) raced->stop();
  session_publish_state(s);
  return Status<std::string>::success();
}

void session_stop_sound_share(Session& s) {
  std::shared_ptr<SoundShare> share;
  {
    MutexLock lock(s.sound_share_mu);
    // Moving out leaves the slot null, so a second stop finds nothing to stop and only publishes.
    share = std::move(s.sound_share);
  }
  if (share) share->stop();
  session_publish_state(s);
}

void session_set_sound_volume(Session& s, uint32_t peer, float volume, bool muted) {
  {
    audio::RoomSound& state = *s.audio->room_sound;
    MutexLock lock(state.mu);
    audio::sound_receiver_set_volume(state, peer, volume, muted);
  }
  session_publish_state(s);
}

void session_set_low_delay(Session& s, bool on) {
  {
    MutexLock lock(s.audio->voice_rx->mu);
    audio::VoiceReceiveTable& table = s.audio->voice_rx->table;
    table.low_delay = on;
    // The flag alone would not reach receivers already in the table, so their target range is
    // changed here: 40 to 200 ms when on, 60 to 400 ms when off.
    for (auto& [peer, r] : table.receivers) {
      r->min_target_ms = on ? 40.0 : 60.0;
      r->max_target_ms = on ? 200.0 : 400.0;
    }
  }
  {
    RoomLock lock(s);
    s.room.ui.low_delay = on;
  }
  session_publish_state(s);
  if (auto link = daw_link(s)) link->set_low_delay(on);
}

namespace {

class RoomSoundReader final : public audio::MusicSource {
 public:
  explicit RoomSoundReader(std::unique_ptr<audio::PlayoutResampler> reader) : reader_(std::move(reader)) {}
  bool render_add(std::span<float> buffer, uint16_t channels, float gain) noexcept override {
    return audio::room_sound_render_add(*reader_, buffer, channels, gain);
  }

 private:
  std::unique_ptr<audio::PlayoutResampler> reader_;
};

}  // namespace

std::unique_ptr<audio::MusicSource> session_room_sound_reader(Session& s, double rate) {
  return std::make_unique<RoomSoundReader>(
      audio::playout_resampler_new(s.audio->room_sound->ring, rate, kRoomSoundReaderFrames));
}

std::shared_ptr<audio::DawLink> session_daw_link(Session& s) { return daw_link(s); }

std::shared_ptr<audio::ProgramMix> session_program_mix(Session& s) {
  return s.audio ? s.audio->program_mix() : nullptr;
}

void session_set_fast_path(Session& s, bool on) {
  const std::shared_ptr<relay::QuicPathState>& quic = s.link.state->quic;
  if (!quic) return;
  // Stored before the two notifies, so that whoever they wake finds the new value.
  quic->enabled.store(on);
  quic->kick.notify();
  quic->datagram_wake.notify();
}

void session_set_daw_link(Session& s, std::shared_ptr<audio::DawLink> link) {
  // Declared outside the lock's scope: if this was the last reference, the old link is destroyed
  // after daw_mu is released.
  std::shared_ptr<audio::DawLink> previous;
  {
    MutexLock lock(s.voice.daw_mu);
    previous = std::exchange(s.voice.daw, std::move(link));
  }
}

}  // namespace hv::session
