// A SpeechSynth for the translator's tests: the languages it has voices for
// are set by the test, every call is recorded, and speech is a tone of 4,800
// samples (0.1 s) per word at 0.25, shortened by the rate. [any]
#pragma once

#include <set>
#include <string>
#include <vector>

#include "base/mutex.h"
#include "platform/speech/speech_synth.h"

namespace hv::testing {

class FakeSpeechSynth final : public video::SpeechSynth {
 public:
  struct Call {
    std::string text;
    std::string lang;
    float rate = 0;
    bool operator==(const Call&) const = default;
  };

  explicit FakeSpeechSynth(std::set<std::string> voices = {"en", "ru"}) : voices_(std::move(voices)) {}

  // Makes every later tts_speak fail with `error` (empty: succeed again).
  void fail_with(std::string error) {
    MutexLock lock(mu_);
    error_ = std::move(error);
  }
  // Makes only the `n`th call from now (counting from 1) fail with `error`.
  void fail_call(size_t n, std::string error) {
    MutexLock lock(mu_);
    fail_at_ = calls_.size() + n;
    fail_at_error_ = std::move(error);
  }
  std::vector<Call> calls() const {
    MutexLock lock(mu_);
    return calls_;
  }

  bool tts_voice_available(std::string_view lang) override {
    return voices_.contains(std::string(video::tts_voice_prefix(lang)));
  }

  Result<std::vector<float>, std::string> tts_speak(std::string_view text, std::string_view lang,
                                                   float rate) override {
    MutexLock lock(mu_);
    calls_.push_back({std::string(text), std::string(lang), rate});
    if (!voices_.contains(std::string(video::tts_voice_prefix(lang)))) return "no " + std::string(lang) + " voice";
    if (!error_.empty()) return error_;
    if (calls_.size() == fail_at_) return fail_at_error_;
    size_t words = 0;
    bool in_word = false;
    for (char c : text) {
      const bool space = c == ' ' || c == '\t' || c == '\n';
      if (!space && !in_word) ++words;
      in_word = !space;
    }
    return std::vector<float>(static_cast<size_t>(words * 4800 / video::tts_clamp_rate(rate)), 0.25f);
  }

 private:
  const std::set<std::string> voices_;
  mutable Mutex mu_;
  std::vector<Call> calls_ GUARDED_BY(mu_);
  std::string error_ GUARDED_BY(mu_);
  size_t fail_at_ GUARDED_BY(mu_) = 0;
  std::string fail_at_error_ GUARDED_BY(mu_);
};

}  // namespace hv::testing
