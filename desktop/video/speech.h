// Speech synthesis for the live translator's dubbing: the synthesizer port
// and the two pure steps between a synthesizer's output and the mix (WAV
// decoding, resampling to 48 kHz with the level limit).
//
// SpeechSynth holds no state of its own that callers see; its operations may
// run on several threads at once and block their caller until the speech is
// ready. The platform's synthesizer implements it (platform/speech).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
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

struct MonoSamples {
  std::vector<float> samples;
  uint32_t sample_rate = 0;
  bool operator==(const MonoSamples&) const = default;
};

// The samples of a RIFF/WAVE file of 16-bit integer or 32-bit float samples,
// channels averaged into one; none for any other file.
std::optional<MonoSamples> wav_decode_mono(ByteSpan bytes);

// `samples` at `sample_rate` linearly interpolated to 48 kHz and, when the
// peak is above 0.5, scaled down to a peak of 0.5. Empty for a rate of 0.
std::vector<float> resample_to_48k(std::span<const float> samples, uint32_t sample_rate);

}  // namespace hv::video
