/*
 * Turns text into 48 kHz mono speech through the engine espeak-ng keeps for the whole process. A
 * call locks the one Engine, starts it on first use, picks a voice, sets the speed and
 * synthesizes, while on_samples gathers the 16-bit output in a Collected on the caller's stack.
 * The lock is dropped before the conversion to float and the resampling, which touch local data
 * only. Helpers marked REQUIRES expect the lock to be held already.
 */
#include "platform/speech/espeak_synth.h"

#include <espeak-ng/espeak_ng.h>
#include <espeak-ng/speak_lib.h>

#include <cmath>
#include <vector>

#include "base/mutex.h"
#include "base/utf8.h"
#include "platform/speech/src/speech_output.h"

namespace hv::platform {
namespace {

constexpr double kWordsPerMinute = 175;

// The engine's global state, set up at first use.
struct Engine {
  Mutex mu;
  // Set before the first attempt, so a failed start is not tried again and sample_rate stays 0 for
  // the life of the process.
  bool tried GUARDED_BY(mu) = false;
  int sample_rate GUARDED_BY(mu) = 0;  // 0: no engine (no voice data)
};

Engine& engine() {
  static Engine* e = new Engine;  // never destroyed: espeak-ng's state outlives every caller
  return *e;
}

// What one synthesis collects; handed to the callback as its user data.
struct Collected {
  std::vector<int16_t> samples;
  bool too_long = false;
};

// espeak-ng calls this with one chunk of samples at a time; a null wav marks the end of the
// speech. Returning 0 lets the synthesis go on.
int on_samples(short* wav, int num_samples, espeak_EVENT* events) {
  if (!wav || num_samples <= 0 || !events) return 0;
  auto* out = static_cast<Collected*>(events->user_data);
  if (!out) return 0;
  // The limit counts bytes, two for each sample, so 64 MiB holds 33554432 samples. Testing before
  // the insert keeps the buffer from ever passing it.
  if ((out->samples.size() + size_t(num_samples)) * sizeof(int16_t) > video::kMaxSpeechStreamLen) {
    out->too_long = true;
    return 1;  // stops the synthesis
  }
  out->samples.insert(out->samples.end(), wav, wav + num_samples);
  return 0;
}

// Starts the engine once; the sample rate, or 0 when it can't start.
int ensure_engine(Engine& e) REQUIRES(e.mu) {
  if (e.tried) return e.sample_rate;
  e.tried = true;
  espeak_ng_InitializePath(nullptr);
  espeak_ng_ERROR_CONTEXT context = nullptr;
  espeak_ng_STATUS status = espeak_ng_Initialize(&context);
  if (context) espeak_ng_ClearErrorContext(&context);
  if (status != ENS_OK) return 0;
  // In synchronous mode the callback runs before espeak_Synth returns, so the Collected on the
  // caller's stack outlives its use.
  if (espeak_ng_InitializeOutput(ENOUTPUT_MODE_SYNCHRONOUS, 0, nullptr) != ENS_OK) return 0;
  espeak_SetSynthCallback(on_samples);
  e.sample_rate = espeak_ng_GetSampleRate();
  return e.sample_rate;
}

std::optional<std::string> find_voice_locked(Engine& e, std::string_view lang) REQUIRES(e.mu) {
  if (ensure_engine(e) == 0) return std::nullopt;
  const std::string_view prefix = video::tts_voice_prefix(lang);
  const espeak_VOICE** voices = espeak_ListVoices(nullptr);
  if (!voices) return std::nullopt;
  for (const espeak_VOICE** v = voices; *v; ++v) {
    // `languages`: a priority byte, then the first language's name.
    if (!(*v)->languages || !(*v)->languages[0] || !(*v)->name) continue;
    // Skips the priority byte. The tag is lower-cased before the prefix test: a voice tagged
    // "en-GB" becomes "en-gb" and matches the prefix "en".
    std::string tag((*v)->languages + 1);
    for (char& c : tag) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (tag.size() >= 2 && tag.starts_with(prefix)) return std::string((*v)->name);
  }
  return std::nullopt;
}

class EspeakSynth final : public video::SpeechSynth {
 public:
  bool tts_voice_available(std::string_view lang) override { return tts_find_voice(lang).has_value(); }

  Result<std::vector<float>, std::string> tts_speak(std::string_view text, std::string_view lang,
                                                   float rate) override {
    Engine& e = engine();
    Collected collected;
    int sample_rate = 0;
    {
      MutexLock lock(e.mu);
      // The locked variant is needed here, as tts_find_voice would take e.mu a second time.
      const auto voice = find_voice_locked(e, lang);
      if (!voice) return "no " + std::string(lang) + " voice";
      if (espeak_SetVoiceByName(voice->c_str()) != EE_OK) return std::string("speech voice refused");
      // A rate of 1.5 gives 262.5, rounded to 263 words a minute; the clamp keeps the result
      // within 88 to 350.
      const int wpm = static_cast<int>(std::lround(kWordsPerMinute * video::tts_clamp_rate(rate)));
      (void)espeak_SetParameter(espeakRATE, wpm, 0);
      const std::string clean = utf8_lossy(text);  // the engine reads UTF-8 only
      // Plain text: no SSML and no phoneme input, whatever the text holds.
      const espeak_ERROR synth = espeak_Synth(clean.c_str(), clean.size() + 1, 0, POS_CHARACTER, 0, espeakCHARS_UTF8,
                                              nullptr, &collected);
      (void)espeak_Synchronize();
      // Tested before synth, so a text that is too long gets its own message whatever code the
      // stopped synthesis returned.
      if (collected.too_long) return std::string("speech too long");
      if (synth != EE_OK) return std::string("speech synthesis failed");
      sample_rate = e.sample_rate;
    }
    std::vector<float> samples(collected.samples.size());
    // Maps the 16-bit range to -1.0 up to just below 1.0; -16384 becomes -0.5.
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = collected.samples[i] / 32768.0f;
    return video::resample_to_48k(samples, static_cast<uint32_t>(sample_rate));
  }
};

}  // namespace

std::optional<std::string> tts_find_voice(std::string_view lang) {
  Engine& e = engine();
  MutexLock lock(e.mu);
  return find_voice_locked(e, lang);
}

std::shared_ptr<video::SpeechSynth> espeak_speech_synth() { return std::make_shared<EspeakSynth>(); }

}  // namespace hv::platform
