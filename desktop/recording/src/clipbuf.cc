/*
 * Runs the rolling clip buffer on its own thread and offers the calls that feed it, take a clip
 * from it and end it. Sound, microphone values and pictures become items on one bounded channel;
 * the thread hands them to a ClipWorker, which mixes the sound, decodes the pictures and encodes
 * the composed picture from its tick. slot names the running queue under slot_mu, and null means
 * that no buffer runs. Producers drop their data when the lock or the channel is busy, while
 * taking a clip and wiping wait.
 */
#include "desktop/recording/clipbuf.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/log.h"
#include "base/thread_name.h"
#include "desktop/recording/src/mp4_clip.h"
#include "desktop/recording/src/bounded_channel.h"

namespace hv::recording {

// An early hint that spares clipbuf_push_picture its copy; whether an item is queued is decided by
// slot under its lock.
std::atomic<bool> CLIPBUF_RUNNING{false};

namespace {

constexpr const char* kLogTarget = "HalvernSession::clipbuf";
constexpr auto kWaitItem = std::chrono::milliseconds(50);
constexpr auto kTickEvery = std::chrono::milliseconds(100);
constexpr auto kReplyWait = std::chrono::seconds(10);
constexpr size_t kPoolBlocks = 96;
constexpr size_t kBlockLen = 8192;

// The pool is declared first so that it is destroyed last, after the channel and any sample blocks
// still held by queued items.
struct ClipQueue {
  SamplePool pool{kPoolBlocks, kBlockLen};
  BoundedChannel<ClipItem> channel{kClipChannelLen};
};

Mutex slot_mu;
std::shared_ptr<ClipQueue> slot GUARDED_BY(slot_mu);

// The running buffer's thread "hv-clip": a wipe joins it, and so does the end
// of the process when the buffer still runs (closing its queue ends it).
struct ClipThread {
  std::jthread thread;
  std::shared_ptr<ClipQueue> queue;
  ~ClipThread() {
    if (queue) queue->channel.close_senders();
    if (thread.joinable()) thread.join();
  }
};
ClipThread clip_thread GUARDED_BY(slot_mu);

void send_or_ignore(ClipQueue& q, ClipItem item) { q.channel.send(std::move(item)); }

// The thread holds its own share of the queue, so the queue outlives the loop even after slot is
// cleared. The clock is a bare pointer and must live until the thread is joined.
void clip_buffer_thread(std::shared_ptr<ClipQueue> queue, const Clock* clock) {
  set_current_thread_name("hv-clip");
  const ReceiverScope<ClipItem> receiving(queue->channel);
  try {
    ClipWorker worker(clock->now());
    for (;;) {
      ClipItem item;
      const RecvResult r = queue->channel.recv_for(item, kWaitItem);
      if (r == RecvResult::kClosed) break;
      if (r == RecvResult::kItem && !worker.handle(item, clock->now())) break;
      // Runs after an item as well as after a timeout, so a steady flow of sound cannot starve the
      // picture encoder.
      worker.tick(clock->now());
    }
  } catch (...) {
    // The worker wiped its store on the way out; nothing may leave the thread.
  }
}

}  // namespace

ClipWorker::ClipWorker(Clock::TimePoint now) : last_tick_(now) {
  // The encoder owns the composer and composer_ is only a borrowed pointer, usable while encoder_
  // lives. The size matches the default width and height of ClipBuffer.
  auto encoder = composer_encoder_new(false, 640, 360, 10.0f, 500'000, std::chrono::seconds(2), now, composer_);
  if (encoder) {
    encoder_ = std::move(*encoder);
  } else {
    // Without an encoder pictures are skipped, but sound is still collected.
    composer_ = nullptr;
  }
  sound_.opus = clip_opus_new();
}

ClipWorker::~ClipWorker() {
  clip_buffer_clear(store_);
  clip_sound_wipe(sound_);
}

bool ClipWorker::handle(ClipItem& item, Clock::TimePoint now) {
  struct Visitor {
    ClipWorker& w;
    Clock::TimePoint now;
    bool operator()(ClipItem::Sound& s) {
      // The block holds all room values first, then one voice value per frame, as
      // clipbuf_push_sound laid them out.
      const auto all = s.samples.span();
      clip_sound_step(w.sound_, all.first(s.room_len), all.subspan(s.room_len), s.channels, s.rate, now, w.store_);
      return true;
    }
    bool operator()(ClipItem::Mic& m) {
      clip_sound_mic(w.sound_, m.samples.span());
      return true;
    }
    bool operator()(ClipItem::Picture& p) {
      if (w.composer_) compose_frame(*w.composer_, SourceKey{p.kind, p.peer}, p.bytes, now);
      clip_release(p.bytes);
      return true;
    }
    bool operator()(ClipItem::TakeClip& t) {
      // Built before the reply is locked, so the waiting caller can still time out during a long
      // build.
      auto clip = clip_build_mp4(w.store_, now);
      std::lock_guard<std::mutex> lock(t.reply->mu);
      // abandoned is read under the same mutex that the caller sets it under, so a finished clip
      // is either handed over or zeroed here.
      if (!t.reply->abandoned) {
        t.reply->clip = std::move(clip);
        t.reply->answered = true;
        t.reply->cv.notify_all();
      } else if (clip) {
        clip_release(*clip);
      }
      return true;
    }
    bool operator()(ClipItem::Wipe&) {
      clip_buffer_clear(w.store_);
      clip_sound_wipe(w.sound_);
      return true;
    }
    bool operator()(ClipItem::Stop&) { return false; }
  };
  return std::visit(Visitor{*this, now}, item.value);
}

void ClipWorker::tick(Clock::TimePoint now) {
  // Limits encoding to one picture per 100 ms, in line with the encoder's 10 frames a second,
  // however often the loop comes round.
  if (now - last_tick_ < kTickEvery) return;
  if (encoder_) {
    if (auto frame = video::clip_video_encode(*encoder_, now)) {
      clip_buffer_push_video(store_, EncodedFrame{std::move(frame->data), frame->time, frame->keyframe}, now);
    }
  }
  clip_buffer_prune(store_, now);
  last_tick_ = now;
}

void clipbuf_start(const Clock& clock) {
  MutexLock lock(slot_mu);
  if (slot) return;
  auto queue = std::make_shared<ClipQueue>();
  // If the thread cannot be created, slot stays null and the buffer counts as off; a later call
  // may try again.
  try {
    clip_thread.thread = std::jthread(clip_buffer_thread, queue, &clock);
  } catch (const std::system_error&) {
    return;
  }
  clip_thread.queue = queue;
  slot = std::move(queue);
  CLIPBUF_RUNNING.store(true, std::memory_order_relaxed);
  log_info(kLogTarget, "open door: last-30-seconds memory buffer on");
}

void clipbuf_push(ClipItem&& item) noexcept {
  // A producer never waits: when another call holds the lock, this item is lost.
  if (!slot_mu.try_lock()) return;
  if (slot) slot->channel.try_send(item);
  slot_mu.unlock();
}

void clipbuf_push_sound(std::span<const float> room, std::span<const float> voices, uint16_t channels,
                        uint32_t rate) noexcept {
  if (!slot_mu.try_lock()) return;
  if (slot) {
    const size_t c = std::max<uint16_t>(channels, 1);
    const size_t frames = std::min(room.size() / c, voices.size());
    // Each frame needs c room values and one voice value. In stereo that makes 8192 / 3 = 2730
    // frames, or 8190 values, per block; longer input is split over several items.
    const size_t per_block = kBlockLen / (c + 1);
    for (size_t at = 0; at < frames; at += per_block) {
      const size_t len = std::min(frames - at, per_block);
      ClipItem::Sound s;
      s.samples = slot->pool.take(len * (c + 1));
      // With no block to be had, the rest of this sound is dropped.
      if (s.samples.size() == 0) break;
      auto out = s.samples.span();
      std::copy_n(room.begin() + static_cast<ptrdiff_t>(at * c), len * c, out.begin());
      std::copy_n(voices.begin() + static_cast<ptrdiff_t>(at), len, out.begin() + static_cast<ptrdiff_t>(len * c));
      s.room_len = len * c;
      s.channels = static_cast<uint16_t>(c);
      s.rate = rate;
      ClipItem item{std::move(s)};
      slot->channel.try_send(item);
    }
  }
  slot_mu.unlock();
}

void clipbuf_push_mic(std::span<const float> samples) noexcept {
  if (!slot_mu.try_lock()) return;
  if (slot) {
    ClipItem::Mic m;
    m.samples = slot->pool.take(samples.size());
    // A block of another size means the samples did not fit or none was free, so they are dropped
    // whole.
    if (m.samples.size() == samples.size()) {
      std::copy(samples.begin(), samples.end(), m.samples.span().begin());
      ClipItem item{std::move(m)};
      slot->channel.try_send(item);
    }
  }
  slot_mu.unlock();
}

void clipbuf_push_picture(ByteSpan access_unit, uint32_t kind, uint32_t peer) {
  if (!CLIPBUF_RUNNING.load(std::memory_order_relaxed)) return;
  clipbuf_push(ClipItem{ClipItem::Picture{Bytes(access_unit.begin(), access_unit.end()), kind, peer}});
}

void clipbuf_wipe() {
  CLIPBUF_RUNNING.store(false, std::memory_order_relaxed);
  std::jthread ending;
  {
    MutexLock lock(slot_mu);
    // Emptying slot under the lock keeps the push calls from queuing anything behind the Stop. The
    // worker never takes slot_mu, so it can go on making room while the sends below wait.
    std::shared_ptr<ClipQueue> queue = std::move(slot);
    slot.reset();
    if (!queue) return;
    send_or_ignore(*queue, ClipItem{ClipItem::Wipe{}});
    send_or_ignore(*queue, ClipItem{ClipItem::Stop{}});
    log_info(kLogTarget, "open door: memory buffer wiped");
    queue->channel.close_senders();
    // Moved out so that the join happens after the lock is released and clip_thread is free for
    // another start.
    ending = std::move(clip_thread.thread);
    clip_thread.queue.reset();
  }
  // It ends at the Stop or the closed queue, once the store is wiped.
  if (ending.joinable()) ending.join();
}

std::optional<Bytes> clipbuf_take_clip() {
  std::shared_ptr<ClipQueue> queue;
  {
    MutexLock lock(slot_mu);
    // Copying the pointer keeps the queue alive and lets producers use slot_mu during the long
    // wait.
    queue = slot;
  }
  if (!queue) return std::nullopt;
  auto reply = std::make_shared<ClipReply>();
  if (!queue->channel.send(ClipItem{ClipItem::TakeClip{reply}})) return std::nullopt;
  std::optional<Bytes> clip;
  {
    std::unique_lock<std::mutex> lock(reply->mu);
    // The wait is bounded because the worker may end without answering; the result is then an
    // empty optional.
    reply->cv.wait_for(lock, kReplyWait, [&] { return reply->answered; });
    reply->abandoned = true;
    clip = std::move(reply->clip);
  }
  // Taking a clip empties the store, even after a timeout. The channel keeps order, so this wipe
  // runs after the clip was built. New pictures are kept again from the next keyframe on.
  queue->channel.send(ClipItem{ClipItem::Wipe{}});
  return clip;
}

}  // namespace hv::recording
