/*
 * Maps a caller's language and rate to values the synthesizer supports.
 */
#include "platform/speech/speech_synth.h"

#include <algorithm>
#include <cmath>

namespace hv::video {

std::string_view tts_voice_prefix(std::string_view lang) { return lang == "ru" ? "ru" : "en"; }

// NaN is tested first because std::clamp would not replace it.
float tts_clamp_rate(float rate) { return std::isnan(rate) ? 1.0f : std::clamp(rate, 0.5f, 2.0f); }

}  // namespace hv::video
