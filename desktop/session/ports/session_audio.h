// What the session engine asks of the audio subsystem inside one session: the
// voice and sound receive tables, the back-to-back handover and the program
// mix. The real audio subsystem implements it. The base class holds the
// voice receive, voice send and room-sound states (each behind its own lock)
// and keeps the receive tables; everything else does nothing, so a session
// without audio (tests, a machine without devices) still runs. Calls come
// with the room state locked, one at a time; implementations lock their own
// state inside. [any]
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "desktop/audio/b2b.h"
#include "desktop/audio/program_mix.h"
#include "desktop/audio/sound_block_sink.h"
#include "desktop/audio/sound_input.h"
#include "desktop/session/ports/audio_states.h"
#include "desktop/session/ports/sound_share.h"
#include "desktop/session/ui_state.h"

namespace hv::relay {
struct RelayLink;
}  // namespace hv::relay

namespace hv::session {

// What the program mix is told at every publication.
struct ProgramInputs {
  bool live = false;
  bool i_am_host = false;
  uint32_t watchers = 0;
  bool locked = false;
  uint8_t daw_sender = 3;  // 0 nobody, 1 me, 2 other, 3 unknown
  bool operator==(const ProgramInputs&) const = default;
};

// The sources of a sound share: the captures' handles and the inputs they fill.
struct SoundShareSources {
  std::vector<std::shared_ptr<SoundCapture>> captures;
  std::vector<std::shared_ptr<audio::SoundInput>> inputs;
};

class SessionAudio {
 public:
  SessionAudio() {
    MutexLock lock(room_sound->mu);
    room_sound->b2b = b2b;
  }
  // Ends the program mix's thread first.
  virtual ~SessionAudio();

  // The receive and send states of the voice path and the room sound.
  const std::shared_ptr<VoiceReceiveState> voice_rx = std::make_shared<VoiceReceiveState>();
  const std::shared_ptr<VoiceSendState> voice_tx = std::make_shared<VoiceSendState>();
  // The back-to-back handover, whose gains the room sound mix applies.
  const std::shared_ptr<audio::B2bState> b2b = std::make_shared<audio::B2bState>();
  const std::shared_ptr<audio::RoomSound> room_sound = std::make_shared<audio::RoomSound>();

  // Shared-sound receivers.
  virtual void sound_announce(uint32_t peer, bool on, std::string_view name, std::string_view label);
  virtual void sound_receivers_clear();
  virtual void sound_receivers_retain(const std::set<uint32_t>& peers);
  // Starts sending the member's shared sound mixed from `sources.inputs`
  // (which `sources.captures` fill, kept running while the share lives) and
  // announces it to the room on `link`; the session keeps the returned
  // share. Frames go out only while `may_send_unsealed` says so.
  virtual std::shared_ptr<SoundShare> sound_share_start(const relay::RelayLink& link, SoundShareSources sources,
                                                        std::string_view label, std::function<bool()> may_send_unsealed);
  // Voice receivers.
  virtual void voice_receivers_retain(const std::set<uint32_t>& peers);
  virtual void voice_state_reset(uint32_t peer);
  virtual std::map<uint32_t, float> voice_levels();
  // Back-to-back handover.
  virtual void b2b_set_me(uint32_t me) { b2b->me.store(me, std::memory_order_relaxed); }
  // Applies a relay "b2b" message; fields of the wrong type count as missing.
  virtual void b2b_apply(const nlohmann::json& message, Clock::TimePoint now);
  virtual B2bView b2b_status(Clock::TimePoint now);
  // Program mix: made once by the session start, before the session's threads
  // run, with the session's relay link, which takes its messages with the
  // audio class. Until then (and in a part that overrides these) the calls
  // do nothing.
  virtual void program_begin(const relay::RelayLink& link, Clock& clock);
  virtual void program_update_inputs(const ProgramInputs& inputs);
  virtual ProgramView program_status();
  virtual void program_stop();
  // Whether the program mix wants the relay's copy of the member's own DAW
  // stream, and the input that takes it (input 5). [any]
  virtual bool program_wants_relay_copy();
  virtual std::shared_ptr<audio::SoundBlockSink> program_relay_copy_input();
  // The received voices and the own voice of one 20 ms step, each taken only
  // while the program mix's input for it is active. [hv-voice] Never waits.
  virtual void program_push_voices(std::span<const float, 960> voices, std::span<const float, 960> own) noexcept;
  // Each transport report of the host's DAW.
  virtual void program_set_daw_playing(bool playing);
  // The running program mix; null before program_begin.
  const std::shared_ptr<audio::ProgramMix>& program_mix() const { return program_; }

 private:
  std::shared_ptr<audio::ProgramMix> program_;
};

}  // namespace hv::session
