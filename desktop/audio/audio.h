// Audio for a joined session: the voice audio engine on the microphone and
// output device (voice_audio.h) with its device callbacks and playback render
// (device_callbacks.h), the microphone processing and Opus voice sender
// (voice_sender.h), the voice receive table and mix (voice_receive.h), device
// lookup by name (audio_devices.h) and the device test (device_test.h).
// The session engine plugs in through VoiceSession (voice_session.h).
#pragma once

#include "desktop/audio/audio_devices.h"
#include "desktop/audio/audio_globals.h"
#include "desktop/audio/device_test.h"
#include "desktop/audio/voice_audio.h"
#include "desktop/audio/voice_receive.h"
#include "desktop/audio/voice_sender.h"
#include "desktop/audio/voice_session.h"
