// One application whose sound can be shared (see platform/sound_capture).
#pragma once

#include "platform/sound_capture/sound_capture.h"

namespace hv::audio {

using SoundApp = platform::SoundApp;

}  // namespace hv::audio
