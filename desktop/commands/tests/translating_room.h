// Members of one room whose programs translate: the sandboxed engine on the
// engine's test models (a pack signed with the room's key), espeak-ng speech
// and the real voice path on the null audio back end, whose microphone plays
// a WAV that the installed espeak-ng program made.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/str_cat.h"
#include "desktop/commands/tests/join_room.h"
#include "desktop/translate/pack_store.h"
#include "desktop/translate/tests/test_pack.h"
#include "desktop/translate/translate_app.h"
#include "platform/audio/wav_file.h"
#include "platform/speech/espeak_synth.h"
#include "testing/desktop/child_process.h"
#include "testing/temp_dir.h"

namespace hv::commands {

inline constexpr const char* kSpokenLine = "hello world, this is a test of the translator";

// Plays a recording into the null microphone: silence until play(), then the
// recording and `gap` frames of silence, over and over. The stream's thread
// reads it; play() and started() may come from any thread.
class MicPlayer {
 public:
  MicPlayer(std::vector<float> samples, uint64_t gap) : samples_(std::move(samples)), period_(samples_.size() + gap) {}
  void play() { playing_.store(true); }
  float sample(uint64_t frame) {
    if (!playing_.load()) return 0.0f;
    if (!start_) {
      start_ = frame;
      started_.store(std::chrono::steady_clock::now());
    }
    const uint64_t at = (frame - *start_) % period_;
    return at < samples_.size() ? samples_[at] : 0.0f;
  }
  // When the first round began to play; the epoch before.
  std::chrono::steady_clock::time_point started() const { return started_.load(); }
  uint64_t period_frames() const { return period_; }
  uint64_t spoken_frames() const { return samples_.size(); }

 private:
  const std::vector<float> samples_;
  const uint64_t period_;
  std::atomic<bool> playing_{false};
  std::optional<uint64_t> start_;  // the stream's thread only
  std::atomic<std::chrono::steady_clock::time_point> started_{};
};

class TranslatingRoom : public JoinRoom {
 protected:
  // Has espeak-ng say the line into a WAV and makes the first player; an
  // error text when it could not.
  std::string make_speech() {
    const std::filesystem::path file = dir_.path() / "spoken.wav";
    const auto made = hv::testing::run_child({"espeak-ng", "-v", "en", "-w", file.string(), kSpokenLine});
    if (made.exit_code != 0) return str_cat({"espeak-ng: ", made.output});
    auto wav = platform::wav_read(file.string());
    if (!wav) return wav.error();
    if (wav->channels != 1) return "espeak-ng wrote more than one channel";
    wav_ = std::move(*wav);
    new_player();
    return {};
  }
  // A player for the next speaking member; a second and a half of silence
  // after each round makes each an utterance of its own.
  void new_player() { player_ = std::make_shared<MicPlayer>(wav_.samples, wav_.sample_rate * 3 / 2); }

  // A member whose program translates: the engine beside it, espeak-ng, the
  // room's pack key; `speaks` plays the recording as its microphone.
  std::unique_ptr<JoinMember> translating(std::string cid, bool speaks) {
    MemberOptions o{.cid = std::move(cid), .voice_hz = 250};
    if (speaks) {
      o.mic = [player = player_](uint64_t frame) { return player->sample(frame); };
      o.mic_rate = wav_.sample_rate;
    }
    o.adjust = [key = key_.public_line()](shell::AppParts& parts) {
      parts.ports.program = HV_VT_PROGRAM;
      parts.ports.speech = platform::espeak_speech_synth();
      parts.ports.pack_key = update::security_key_from_setting(key);
    };
    return member(std::move(o));
  }
  // The test models as the installed pack (the members share one local data folder).
  void install_pack(JoinMember& m) {
    translate::trtest::write_test_pack(HV_VT_MODELS_DIR, translate::packs_dir(m.app().translate_app()), key_);
  }

  hv::testing::TempDir dir_;
  platform::WavAudio wav_;
  std::shared_ptr<MicPlayer> player_;
  update::testing::SecurityKey key_;
};

}  // namespace hv::commands
