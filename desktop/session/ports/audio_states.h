// The voice path's receive and send states as the session holds them, each
// behind its own lock: the voice-receive lock guards the receivers of the
// other members' voices; the voice-send lock guards the microphone processor
// and the Opus encoder with their packet counter.
#pragma once

#include <memory>

#include "base/mutex.h"
#include "desktop/audio/room_sound.h"
#include "desktop/audio/voice_receive.h"
#include "desktop/audio/voice_sender.h"

namespace hv::session {

struct VoiceReceiveState {
  Mutex mu;
  audio::VoiceReceiveTable table GUARDED_BY(mu);
};

struct VoiceSendState {
  Mutex mu;
  std::unique_ptr<audio::VoiceSender> sender GUARDED_BY(mu);  // none: the microphone is neither cleaned nor sent
};

}  // namespace hv::session
