// The sound back end on a PulseAudio server (pipewire-pulse too). The
// applications are the server's clients whose process lies outside this
// program's tree, named by their executable's path. A capture records the
// monitor of every sink input that belongs to its processes, including ones
// that appear while it runs, as float32 stereo at 48 kHz, and sums them into
// packets of 960 frames. [any]
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/sound_capture/sound_capture.h"

namespace hv::platform {

struct PulseSoundOptions {
  std::string server;     // empty: the default server (PULSE_SERVER, then the session's)
  uint32_t own_pid = 0;   // the root of this program's tree; 0: this process
};

std::shared_ptr<SoundCaptureBackend> pulse_sound_backend_new(const PulseSoundOptions& options = {});

}  // namespace hv::platform
