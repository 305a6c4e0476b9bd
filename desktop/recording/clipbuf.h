// The Open Door memory buffer: while the member sits in an Open Door
// session, thread "hv-clip" keeps the last 30 seconds of what the member saw
// and heard, encoded and in memory only, so that an abuse report can attach
// an MP4 clip. Producers (the output render, the voice thread, the frame
// sink) read CLIPBUF_RUNNING first and hand copies to clipbuf_push, which
// only tries the slot's lock and the channel. Nothing is written to disk;
// kept bytes are overwritten with zeros before they are released.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <variant>

#include "base/bytes.h"
#include "base/clock.h"
#include "desktop/recording/src/clip_buffer.h"
#include "desktop/recording/src/clip_sound.h"
#include "desktop/recording/clipbuf_flag.h"
#include "desktop/recording/composer.h"
#include "desktop/recording/src/sample_pool.h"

namespace hv::recording {

inline constexpr size_t kClipChannelLen = 256;

// The one-slot answer to a TakeClip.
struct ClipReply {
  std::mutex mu;
  std::condition_variable cv;
  bool answered = false;
  bool abandoned = false;  // the taker stopped waiting
  std::optional<Bytes> clip;
};

struct ClipSoundItem {
  SampleBlock samples;  // the room block (frames x channels), then the voices (frames)
  size_t room_len = 0;
  uint16_t channels = 1;
  uint32_t rate = 0;
};

struct ClipMicItem {
  SampleBlock samples;
};

struct ClipPictureItem {
  Bytes bytes;  // one access unit, Annex B
  uint32_t kind = 0;  // 0 screen, 1 camera
  uint32_t peer = 0;
};

struct ClipTakeItem {
  std::shared_ptr<ClipReply> reply;
};

struct ClipWipeItem {};
struct ClipStopItem {};

struct ClipItem {
  using Sound = ClipSoundItem;
  using Mic = ClipMicItem;
  using Picture = ClipPictureItem;
  using TakeClip = ClipTakeItem;
  using Wipe = ClipWipeItem;
  using Stop = ClipStopItem;
  std::variant<Sound, Mic, Picture, TakeClip, Wipe, Stop> value;
};

// Starts "hv-clip" unless it runs; sets the flag and logs
// "open door: last-30-seconds memory buffer on". `clock` must outlive the thread.
void clipbuf_start(const Clock& clock = SystemClock::instance());
// Queues without waiting; dropped when the slot is busy, the channel full or
// nothing runs. [any]
void clipbuf_push(ClipItem&& item) noexcept;
// The real-time producers' forms: copy into a block made at start. [audio] Never allocates.
void clipbuf_push_sound(std::span<const float> room, std::span<const float> voices, uint16_t channels,
                        uint32_t rate) noexcept;
void clipbuf_push_mic(std::span<const float> samples) noexcept;
void clipbuf_push_picture(ByteSpan access_unit, uint32_t kind, uint32_t peer);
// Clears the flag, stops the thread after wiping its store; logs
// "open door: memory buffer wiped" when one ran.
void clipbuf_wipe();
// The last 30 seconds as an MP4 file, or none (nothing runs or was kept, or
// no answer within 10 s); the store is wiped afterwards either way.
std::optional<Bytes> clipbuf_take_clip();

// What "hv-clip" does with each item and on each tick, apart from its loop;
// tests drive it with their own times.
class ClipWorker {
 public:
  // Makes the 640 x 360 composer and the Opus encoder; either may fail.
  explicit ClipWorker(Clock::TimePoint now);
  ~ClipWorker();
  // False for Stop.
  bool handle(ClipItem& item, Clock::TimePoint now);
  // Every 100 ms: one composed frame into the store, then a prune.
  void tick(Clock::TimePoint now);

  const ClipBuffer& store() const { return store_; }
  const ClipSound& sound() const { return sound_; }
  Composer* composer() { return composer_; }

 private:
  ClipBuffer store_;
  ClipSound sound_;
  std::unique_ptr<video::ClipEncoder> encoder_;
  Composer* composer_ = nullptr;
  Clock::TimePoint last_tick_;
};

}  // namespace hv::recording
