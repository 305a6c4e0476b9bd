// The sending side of a member's shared sound: every 20 ms "hv-sound-send"
// mixes the share's inputs, soft-clips the mix, follows its tempo, feeds the
// program mix's input for the own sound (with the back-to-back gain), and
// sends the mix as a stereo Opus sound frame of media kind 5.
//
// The share talks to the room through a SoundShareLink the session gives it;
// in a protected room that is not plain it sends no frames (nothing could
// open them), and still announces itself. The share owns its thread, which
// holds no reference to it: the thread ends at its next cycle once the share
// is stopped, and dropping the share joins it. A cycle allocates nothing
// once running. [any] unless noted.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <stop_token>
#include <string_view>
#include <thread>
#include <vector>

#include "base/bytes.h"
#include "base/clock.h"
#include "base/mutex.h"
#include "desktop/audio/b2b.h"
#include "desktop/audio/sound_block_sink.h"
#include "desktop/audio/sound_input.h"
#include "desktop/audio/sound_opus.h"
#include "desktop/audio/src/tempo.h"

namespace hv::audio {

inline constexpr int32_t kSoundShareBitrate = 256000;
inline constexpr int kSoundShareComplexity = 10;

// What the share needs of the session's relay link.
class SoundShareLink {
 public:
  virtual ~SoundShareLink() = default;
  // A text message, sent with the control class.
  virtual void send_control(std::string_view text) = 0;
  // One media message, sent with the audio class. [hv-sound-send]
  virtual void send_audio(ByteSpan message) noexcept = 0;
  // Whether frames nobody seals may go out now (no protection, or a plain link).
  virtual bool may_send_unsealed() noexcept = 0;
};

struct SoundShareStatus {
  bool tempo_detected = false;
  TempoEstimate tempo;
  std::string label;
  std::vector<float> levels;  // the inputs' last peaks
  uint64_t frames = 0;
  uint32_t kbps = 0;
  bool sending = false;
  bool operator==(const SoundShareStatus&) const = default;
};

struct SoundShareParams {
  std::shared_ptr<SoundShareLink> link;
  std::vector<std::shared_ptr<SoundInput>> inputs;  // in the order the member chose them
  std::string name;                                 // labels the share
  Clock* clock = nullptr;                           // paces the cycles; the system clock when null
  uint64_t (*sender_us)() noexcept = nullptr;       // the media header's time; the media clock when null
  std::shared_ptr<SoundBlockSink> program;          // the program mix's input for the own sound; may be null
  std::shared_ptr<B2bState> b2b;                    // may be null
  uint32_t stream_id = 0;                           // 0: a random odd id
};

class SoundShare;

// The per-share sending state, owned by the sending thread (or a test).
class SoundShareSender {
 public:
  // Fails with "opus encoder". `share` outlives the sender.
  static Result<std::unique_ptr<SoundShareSender>, std::string> create(SoundShare& share);
  // One cycle: mix, clip, tempo, program feed, encode and send; the sequence
  // advances also when nothing was sent. `now` dates the rate window.
  void cycle(Clock::TimePoint now) noexcept;
  uint32_t stream_id() const { return stream_id_; }
  uint32_t sequence() const { return sequence_; }

 private:
  SoundShareSender(SoundShare& share, SoundEncoder encoder, uint32_t stream_id);

  SoundShare& share_;
  SoundEncoder encoder_;
  uint32_t stream_id_;
  uint32_t sequence_ = 0;
  uint64_t cycles_ = 0;
  float program_gain_ = 1.0f;
  std::vector<float> block_, ramped_, levels_;
  std::vector<uint8_t> frame_, message_;
  OnsetEnvelope envelope_;
  TempoScratch tempo_scratch_;
  // Sent (time, length) pairs of the last 2 s: a fixed ring of 100 cycles.
  struct Sent {
    Clock::TimePoint at;
    size_t len;
  };
  std::vector<Sent> window_;
  size_t window_head_ = 0, window_size_ = 0, window_bytes_ = 0;
};

class SoundShare {
 public:
  explicit SoundShare(SoundShareParams params);
  // Stops the cycles (telling the room nothing) and joins the thread; never
  // called on that thread.
  ~SoundShare();
  SoundShare(const SoundShare&) = delete;
  SoundShare& operator=(const SoundShare&) = delete;
  const SoundShareParams& params() const { return params_; }

 private:
  friend std::shared_ptr<SoundShare> sound_share_start(SoundShareParams params);
  friend class SoundShareSender;
  friend void sound_share_stop(SoundShare& share);
  friend bool sound_share_stopped(const SoundShare& share);
  friend void sound_share_announce(SoundShare& share);
  friend SoundShareStatus sound_share_snapshot(SoundShare& share);

  const SoundShareParams params_;
  std::atomic<bool> stop_{false};
  mutable Mutex mu_;
  SoundShareStatus status_ GUARDED_BY(mu_);
  std::jthread thread_;  // last: it goes first
};

// Labels the share, announces it, and starts "hv-sound-send". A thread that
// cannot start leaves a share that announced itself and sends nothing.
std::shared_ptr<SoundShare> sound_share_start(SoundShareParams params);

// Marks the share stopped and tells the room {"on":false,"t":"sound"} once;
// never waits for the thread.
void sound_share_stop(SoundShare& share);
bool sound_share_stopped(const SoundShare& share);

// Tells the room {"label":...,"on":true,"t":"sound"}; again after each welcome.
void sound_share_announce(SoundShare& share);

SoundShareStatus sound_share_snapshot(SoundShare& share);

// The thread's body: the sender's cycles on absolute 20 ms deadlines until
// the share is stopped or `stop` is asked. [hv-sound-send]
void sound_share_loop(std::stop_token stop, SoundShare& share);

}  // namespace hv::audio
