// The audio back end for the machine's real devices, on PortAudio (which
// reaches ALSA, PulseAudio and JACK). Streams run in shared mode at the
// device's default rate; a stream that ends without being stopped reports
// kDeviceNotAvailable to its error callback.
#pragma once

#include <memory>

#include "platform/audio/audio_device.h"

namespace hv::platform {

// Initialises PortAudio for the life of the host; nullptr when it cannot.
std::unique_ptr<AudioHost> portaudio_host();

}  // namespace hv::platform
