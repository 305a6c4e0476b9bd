// Speech synthesis for the live translator's dubbing: the synthesizer port,
// its output format and how it reads its language and rate.
//
// SpeechSynth holds no state of its own that callers see; its operations may
// run on several threads at once and block their caller until the speech is
// ready. espeak_synth.h has this computer's.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace hv::video {

inline constexpr uint32_t kSpeechSampleRate = 48000;
// A synthesized stream larger than this is refused ("speech too long").
inline constexpr size_t kMaxSpeechStreamLen = 64u << 20;

class SpeechSynth {
 public:
  virtual ~SpeechSynth() = default;
  // Whether a voice for `lang` is installed ("ru" asks for Russian, anything else for English). [any]
  virtual bool tts_voice_available(std::string_view lang) = 0;
  // `text` (UTF-8) spoken in `lang` at `rate` (1.0 normal, clamped to
  // 0.5..2.0): mono samples at 48 kHz with a peak of at most 0.5. Fails with
  // "no <lang> voice", "speech too long", "speech stream format" or the
  // synthesizer's own text. Blocks until done. [any]
  virtual Result<std::vector<float>, std::string> tts_speak(std::string_view text, std::string_view lang,
                                                           float rate) = 0;
};

// "ru" for exactly "ru", otherwise "en": the language prefix a voice must have.
std::string_view tts_voice_prefix(std::string_view lang);
// The speaking rate limited to 0.5..2.0 (NaN gives 1.0).
float tts_clamp_rate(float rate);

}  // namespace hv::video
