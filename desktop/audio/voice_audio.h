// The voice audio engine: opens the microphone and the output device by name
// (falling back to the system defaults) and runs thread "hv-voice", which
// every 20 ms turns the next 20 ms of microphone into 960 samples of 48 kHz
// mono, hands them to the session's voice step and queues the voice mix and
// the dubbed speech for the output device at the device's own rate.
//
// Threads: voice_audio_start runs on the caller's thread [any] and blocks for
// at most about 5 s; VoiceCycle runs on "hv-voice"; the device callbacks run
// on the back end's stream threads. They meet only at the FloatQueues, the
// heartbeat and `plugin_plays_daw`. Releasing the VoiceAudio stops the
// thread, which closes the streams.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/result.h"
#include "desktop/audio/audio_globals.h"
#include "desktop/audio/src/float_queue.h"
#include "desktop/audio/voice_session.h"
#include "platform/audio/audio_device.h"
#include "platform/audio/sleep.h"

namespace hv::audio {

// The queues between "hv-voice" and the device callbacks.
struct VoiceRings {
  VoiceRings(uint32_t in_rate, uint32_t out_rate);
  std::shared_ptr<FloatQueue> mic_ring;        // mono microphone, input rate / 2 values
  std::shared_ptr<FloatQueue> voice_ring;      // voice mix at the output rate, 60 ms
  std::shared_ptr<FloatQueue> dub_ring;        // dubbed speech at the output rate, 60 ms
  std::shared_ptr<FloatQueue> music_ref_ring;  // played music, output rate / 2 values
  std::shared_ptr<std::atomic<bool>> plugin_plays_daw;
};

// One round each time the microphone holds 20 ms; silent rounds paced by the
// clock when it falls more than 40 ms behind. [hv-voice] Rounds never allocate.
class VoiceCycle {
 public:
  VoiceCycle(VoiceSession& session, VoiceRings& rings, uint32_t in_rate, uint32_t out_rate, bool paced,
             Clock::TimePoint start);

  struct Poll {
    enum Kind { kRan, kRetry, kSilentAt } kind;
    Clock::TimePoint at{};  // kSilentAt: run_silent_round once this instant has come
  };
  // Runs a round when the microphone holds a block; otherwise says whether to
  // try again in 2 ms or to run a silent round at a given instant.
  Poll poll(Clock::TimePoint now) noexcept;
  void run_silent_round() noexcept;

  uint64_t rounds() const { return n_; }
  uint32_t in_samples() const { return in_n_; }
  uint32_t out_samples() const { return out_n_; }

 private:
  void run_round(std::span<const float> block) noexcept;
  void to_device_size(std::span<const float, kVoiceFrame> in, std::span<float> out) const noexcept;

  VoiceSession& session_;
  VoiceRings& rings_;
  uint32_t out_rate_, in_n_, out_n_, cap60_;
  bool paced_;
  Clock::TimePoint t0_;
  uint64_t n_ = 0;
  std::vector<float> block_, ref_block_, device_block_, silent_;
  std::array<float, kVoiceFrame> mic_{}, ref_{};
  std::array<float, 2 * kVoiceFrame> tick_out_{};
};

struct VoiceAudioOptions {
  const Clock* clock = nullptr;  // default SystemClock
  platform::SleepFn sleep;       // default thread_sleep
  std::chrono::milliseconds report_timeout{5000};
  // The live talk-ducking setting in dB the playback follows; null: no ducking.
  std::shared_ptr<const std::atomic<uint32_t>> talk_duck_db;
};

// The running engine, held by the application's slot for at most one.
class VoiceAudio {
 public:
  ~VoiceAudio();  // sets the stop flag and waits for the thread
  VoiceAudio(const VoiceAudio&) = delete;
  VoiceAudio& operator=(const VoiceAudio&) = delete;

  std::string mic;
  std::string output;
  std::shared_ptr<std::atomic<bool>> stop;
  std::shared_ptr<AudioHeartbeat> heartbeat;
  uint32_t out_rate = 0;
  uint16_t out_channels = 0;
  bool mic_missing = false;
  bool out_missing = false;
  bool out_bluetooth = false;
  bool bt_mono = false;

 private:
  friend struct VoiceAudioStarter;
  VoiceAudio() = default;
  std::thread thread_;
};

// Starts the engine for `session` on the named devices (empty: the system
// default). Fails only with the system error when the thread cannot be made;
// device failures show in the handle's fields. Blocks for at most about 5 s.
Result<std::unique_ptr<VoiceAudio>, std::string> voice_audio_start(std::shared_ptr<platform::AudioHost> host,
                                                                   std::shared_ptr<VoiceSession> session,
                                                                   const std::string& mic_name,
                                                                   const std::string& output_name,
                                                                   VoiceAudioOptions options = {});

// Whether a Bluetooth output runs in its hands-free mode (mono, narrow band).
bool bluetooth_hands_free(bool out_bluetooth, uint16_t channels, uint32_t rate, const std::string& mic_name);

}  // namespace hv::audio
