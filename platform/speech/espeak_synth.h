// Speech synthesis on espeak-ng: the SpeechSynth of this computer. The voice
// data come from espeak-ng's own place (or "ESPEAK_DATA_PATH").
//
// espeak-ng keeps one engine per process: every call here takes one lock
// around it, so calls from several threads run one after the other. [any]
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/speech/speech_synth.h"

namespace hv::platform {

// The name of the first installed voice whose language begins with
// tts_voice_prefix(lang); none when there is none or no voice data.
std::optional<std::string> tts_find_voice(std::string_view lang);

// The synthesizer: espeak-ng at 175 words a minute times the clamped rate,
// its 16-bit output resampled to 48 kHz.
std::shared_ptr<video::SpeechSynth> espeak_speech_synth();

}  // namespace hv::platform
