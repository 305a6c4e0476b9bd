// The program mix: what watchers of a room hear. Six inputs (the local DAW
// capture, the other members' voices, the own voice, the room's sounds, the
// own shared sound, the relay's copy of the own DAW stream) are mixed every
// 20 ms by "hv-program", limited to -1 dB, encoded as stereo Opus at
// 160 kbit/s and handed to the sink as program audio (media kind 7).
//
// It sends only while the member hosts a live, watched, watchable room; the
// decision (program_status_update) also says where the host's DAW audio comes
// from: the local capture of the DAW application or the relay copy of the
// plug-in's own stream. The mix owns its thread, which holds no reference
// to it: halting the mix ends the rounds, and dropping it joins the thread.
// [any] unless noted.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "base/bytes.h"
#include "base/clock.h"
#include "base/mutex.h"
#include "desktop/audio/src/program_input.h"
#include "desktop/audio/sound_opus.h"

namespace hv::audio {

inline constexpr int32_t kProgramBitrate = 160000;
inline constexpr int kProgramComplexity = 8;
inline constexpr float kProgramCeiling = 0.8912509f;  // -1 dB

// Input indexes.
inline constexpr size_t kProgramDawLocal = 0, kProgramVoices = 1, kProgramOwnVoice = 2, kProgramRoomSound = 3,
                        kProgramOwnSound = 4, kProgramDawRelay = 5, kProgramInputs = 6;

enum class DawSender : uint8_t { kNobody = 0, kMe = 1, kOther = 2, kUnknown = 3 };
enum class DawCaptureState : uint8_t { kIdle = 0, kStarting = 1, kCapturing = 2, kCovered = 3, kUnavailable = 4 };
enum class DawSource : uint8_t { kNone = 0, kLocal = 1, kRelay = 2 };

std::string_view daw_sender_text(DawSender s);
std::string_view daw_capture_text(DawCaptureState s);
std::string_view daw_source_text(DawSource s);

// The copy the session publishes as "program".
struct ProgramStatus {
  bool sending = false;
  uint32_t watchers = 0;
  DawSender daw_sender = DawSender::kUnknown;
  DawCaptureState daw_local = DawCaptureState::kIdle;
  bool deaf = false;
  DawSource daw_source = DawSource::kNone;
  bool relay_wanted = false;
  bool relay_arriving = false;
  std::string note = "not connected";
  uint32_t kbps = 0;
  uint64_t frames = 0;
  float limit_db = 0;
  bool operator==(const ProgramStatus&) const = default;
};

// What the session's publication tells the mix.
struct ProgramRoom {
  bool connected = false;
  bool host = false;
  uint32_t watchers = 0;
  bool unwatchable = false;
  DawSender daw_sender = DawSender::kUnknown;
};

struct ProgramOutcome {
  DawSource daw_source = DawSource::kNone;
  bool sending = false;
  bool daw_wanted = false;
  bool relay_wanted = false;
  std::string_view note = "not connected";
  bool operator==(const ProgramOutcome&) const = default;
};

// The decision from the room, the DAW capture and the two flags the thread
// measures. Pure.
ProgramOutcome program_decide(const ProgramRoom& room, DawCaptureState daw_local, bool deaf, bool relay_arriving);

// The thread's mixer: limiter, deaf detection, encoder and stream counters,
// with every buffer allocated once. [hv-program]
struct ProgramMixer {
  std::vector<float> mix, scratch;
  float gain = 1.0f;
  float release;  // per frame: a time constant of 150 ms
  uint32_t signal_ms = 0, silence_ms = 0;
  bool deaf = false;
  std::optional<SoundEncoder> encoder;
  bool running = false;
  uint32_t stream_id = 0;
  uint32_t sequence = 0;
  uint64_t sample_position = 0;
  std::vector<uint8_t> frame, message;
  std::function<uint32_t()> random_id;  // the stream ids; random when empty
};

ProgramMixer program_mixer_new();

struct ProgramStepArgs {
  bool sending = false;
  DawSource daw_source = DawSource::kNone;
  bool capturing = false;
  bool daw_playing = false;  // the DAW reported playing within 2 s
  uint64_t now_us = 0;       // the message's time
};

using ProgramInputSet = std::array<std::shared_ptr<ProgramInput>, kProgramInputs>;

// One 20 ms block: mix, limit, deaf detection, and while sending the program
// message (borrowing the mixer's buffer until the next step). Allocates
// nothing once the encoder is made. [hv-program]
std::optional<ByteSpan> program_step(ProgramMixer& m, const ProgramInputSet& inputs, const ProgramStepArgs& args);

// The media header, the sound frame head and the mixer's `frame` (head room
// plus Opus payload of `payload_len` bytes) into `message`; returns its length.
size_t program_frame_build(ProgramMixer& m, size_t payload_len, uint64_t now_us);

// Moves a running stream's counters past `blocks` skipped blocks.
void program_skip_blocks(ProgramMixer& m, uint64_t blocks);

struct ProgramState {
  ProgramRoom room;
  DawCaptureState daw_local = DawCaptureState::kIdle;
  bool playing = false;
  std::optional<Clock::TimePoint> playing_at;
  bool deaf = false;
  bool relay_arriving = false;
  ProgramOutcome outcome;
  ProgramStatus status;
};

class ProgramMix {
 public:
  using Sink = std::function<void(ByteSpan message)>;
  // `clock` outlives the mix.
  ProgramMix(Sink sink, Clock& clock);
  // Stops and joins "hv-program"; never called on that thread.
  ~ProgramMix();
  ProgramMix(const ProgramMix&) = delete;
  ProgramMix& operator=(const ProgramMix&) = delete;

  const ProgramInputSet& inputs() const { return inputs_; }
  Clock& clock() const { return clock_; }

  mutable Mutex mu;
  ProgramState state GUARDED_BY(mu);
  std::atomic<bool> stop{false};
  // Held by "hv-program" through each round (never with `mu` held before it).
  Mutex round_mu ACQUIRED_BEFORE(mu);
  const Sink sink;

 private:
  friend std::shared_ptr<ProgramMix> program_start(Sink sink, Clock& clock);

  Clock& clock_;
  ProgramInputSet inputs_;
  std::jthread thread_;  // last: it goes first
};

// Makes the mix and starts "hv-program" on it; a thread that cannot start
// leaves a mix that never sends.
std::shared_ptr<ProgramMix> program_start(ProgramMix::Sink sink, Clock& clock);

// Stops the mix and waits for a round in flight: afterwards its thread no
// longer reads the clock or calls the sink.
void program_halt(ProgramMix& mix);

void program_push_sounds(ProgramInput& input, std::span<const float> stereo) noexcept;
void program_push_voices(ProgramInput& input, std::span<const float> mono) noexcept;
void program_update_inputs(ProgramMix& mix, const ProgramRoom& room);
void program_set_daw_playing(ProgramMix& mix, bool playing);
void program_set_daw_capture_state(ProgramMix& mix, DawCaptureState state);
bool program_wants_daw_capture(ProgramMix& mix);
bool program_flag(ProgramMix& mix);
ProgramStatus program_status(ProgramMix& mix);
// Recomputes the outcome and the status copy under the mix lock; returns the
// line to log, after the lock, when the outcome changed.
std::optional<std::string> program_status_update(ProgramState& state);

// The rounds of "hv-program" apart from its sleeping, so tests can drive them.
class ProgramRounds {
 public:
  ProgramRounds();
  // One round; returns how long to wait before the next one (zero: at once).
  Clock::Duration round(ProgramMix& mix);
  ProgramMixer& mixer() { return mixer_; }

 private:
  ProgramMixer mixer_;
  bool active_ = false, capturing_ = false;
  Clock::TimePoint start_{};
  uint64_t blocks_ = 0;
  struct Sent {
    Clock::TimePoint at;
    size_t len;
  };
  std::array<Sent, 128> window_{};  // more than the 100 blocks of 2 s
  size_t window_head_ = 0, window_size_ = 0, window_bytes_ = 0;
};

// The thread's body: rounds until the mix is halted or `stop` is asked.
// [hv-program]
void program_mix_thread(std::stop_token stop, ProgramMix& mix);

}  // namespace hv::audio
