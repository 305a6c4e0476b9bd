// The voice audio's taps over the local recording and the Open Door memory
// buffer: each call only tries the recorder's or the buffer's lock and copies
// into storage made when the recording or the buffer started. [audio]
#pragma once

#include "desktop/audio/voice_session.h"

namespace hv::audio {

// The one process-wide instance; the session hands it out from taps().
AudioTaps& recording_taps() noexcept;

}  // namespace hv::audio
