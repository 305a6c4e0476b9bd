/*
 * Queues what the session hands over and works through it on one thread of its own. Screen
 * pictures, camera pictures, tiles and stream ends share a single queue, so they are handled in
 * the order they came. The queue, its picture count and the skip and busy flags are guarded by
 * mu_, while the decoder and its output buffer belong to the thread and need no lock. One
 * condition variable serves both the thread waiting for jobs and flush waiting for it to finish.
 */
#include "desktop/ui/frame_sink.h"

#include <deque>
#include <thread>
#include <utility>
#include <variant>

#include "base/mutex.h"
#include "base/thread_name.h"
#include "desktop/recording/clipbuf.h"
#include "desktop/recording/recorder.h"
#include "desktop/ui/src/video_channel_message.h"

namespace hv::ui {
namespace {

constexpr uint32_t kClipScreenPicture = 0;
constexpr uint32_t kClipCameraPicture = 1;

struct CameraJob {
  uint32_t sender = 0;
  records::CompletedPicture picture;
};
// Owns a copy of the bytes, since the span passed to tiles() only borrows them and the job runs
// later.
struct TilesJob {
  Bytes body;
};
using SinkJob = std::variant<session::ReceivedPicture, CameraJob, TilesJob, session::PictureStream>;

class UiFrameSink final : public session::FrameSink {
 public:
  explicit UiFrameSink(FrameSinkParts parts) : parts_(std::move(parts)) {
    // Filled in before the thread starts, so the factory is never empty when a picture needs it.
    if (!parts_.make_decoder) parts_.make_decoder = [] { return video::H264Decoder::make(); };
    worker_ = std::jthread([this](std::stop_token stop) { run(stop); });
  }
  ~UiFrameSink() override {
    worker_.request_stop();
    {
      // The lock closes the gap between the thread's check of its condition and its wait; a
      // wake-up sent in that gap would be lost and the join would never return. Jobs still queued
      // are dropped.
      MutexLock lock(mu_);
      cv_.notify_all();
    }
    worker_.join();
  }

  // [any], with the room state locked: queue and return.
  void picture(session::ReceivedPicture p) override {
    MutexLock lock(mu_);
    // Pictures skipped here never reach the recorder or the clip buffer either, as both are fed
    // from the queue.
    if (skip_to_key_) {
      if (!p.picture.keyframe) return;
      skip_to_key_ = false;
    }
    // With 8 waiting, the ninth clears them. If it is a key picture it is queued and the count
    // becomes 1; otherwise it is dropped too and skipping begins. Camera, tile and stream-end jobs
    // keep their places.
    if (queued_pictures_ >= kMaxQueuedPictures) {
      // The decode fell behind: what waits is stale, and the pictures after
      // it need the ones dropped, so start again from a key picture.
      std::erase_if(jobs_, [](const SinkJob& j) { return std::holds_alternative<session::ReceivedPicture>(j); });
      queued_pictures_ = 0;
      keyframe_wish_.store(true, std::memory_order_relaxed);
      if (!p.picture.keyframe) {
        skip_to_key_ = true;
        return;
      }
    }
    ++queued_pictures_;
    push(std::move(p));
  }
  void camera(uint32_t sender, records::CompletedPicture p) override { push_locked(CameraJob{sender, std::move(p)}); }
  void tiles(ByteSpan body) override { push_locked(TilesJob{Bytes(body.begin(), body.end())}); }
  // Queued rather than applied at once, so pictures that came before the end still meet the old
  // decoder.
  void stream_ended(session::PictureStream stream) override { push_locked(stream); }
  // Reads and clears in one step, so one wish is reported once.
  bool take_keyframe_wish() override { return keyframe_wish_.exchange(false, std::memory_order_relaxed); }

  void flush() {
    MutexLock lock(mu_);
    // An empty queue is not enough: a job leaves the queue before it is handled, and busy_ covers
    // that time.
    cv_.wait(lock, [&]() REQUIRES(mu_) { return jobs_.empty() && !busy_; });
  }

 private:
  void push(SinkJob job) REQUIRES(mu_) {
    jobs_.push_back(std::move(job));
    // Wakes all, because waking just one could reach a flush caller and leave the thread asleep.
    cv_.notify_all();
  }
  void push_locked(SinkJob job) {
    MutexLock lock(mu_);
    push(std::move(job));
  }

  // "hv-frame-sink": takes the jobs in order until the sink goes.
  void run(std::stop_token stop) {
    set_current_thread_name("hv-frame-sink");
    for (;;) {
      SinkJob job;
      {
        MutexLock lock(mu_);
        // Marks the previous job as finished under the lock, then wakes any flush that waits for
        // it.
        busy_ = false;
        cv_.notify_all();
        cv_.wait(lock, [&]() REQUIRES(mu_) { return stop.stop_requested() || !jobs_.empty(); });
        if (stop.stop_requested()) return;
        job = std::move(jobs_.front());
        jobs_.pop_front();
        if (std::holds_alternative<session::ReceivedPicture>(job)) --queued_pictures_;
        busy_ = true;
      }
      // Outside the lock, so the session can go on queuing during a slow decode.
      handle(std::move(job));
    }
  }

  void handle(SinkJob job) {
    if (auto* p = std::get_if<session::ReceivedPicture>(&job)) {
      frame_sink_picture(*p);
    } else if (auto* c = std::get_if<CameraJob>(&job)) {
      frame_sink_camera(c->sender, c->picture);
    } else if (auto* t = std::get_if<TilesJob>(&job)) {
      frame_sink_tiles(t->body);
    } else if (auto* e = std::get_if<session::PictureStream>(&job)) {
      // The next software-decoded picture starts a fresh decoder.
      if (!e->camera) decoder_.reset();
    }
  }

  std::shared_ptr<platform::VideoChannel> current_channel() const { return parts_.channel->get(); }

  void frame_sink_picture(const session::ReceivedPicture& p) {
    const records::CompletedPicture& pic = p.picture;
    // The recorder and the buffer come before the channel check, so they get the picture even when
    // no page listens.
    recording::recorder_offer_picture(pic.data, pic.keyframe ? 1 : 0, pic.width, pic.height);
    recording::clipbuf_push_picture(pic.data, kClipScreenPicture, 0);
    std::shared_ptr<platform::VideoChannel> channel = current_channel();
    if (!channel) return;
    ScreenHead head{.key = pic.keyframe, .width = pic.width, .height = pic.height, .frame_id = pic.frame_id,
                    .crop = p.crop.value_or(session::PictureCrop{})};
    const ByteSpan damage = pic.damage_map ? ByteSpan(*pic.damage_map) : ByteSpan();
    // Read for each picture, so a change of the page's choice applies from the next one handled.
    if (!parts_.software_decode->load(std::memory_order_relaxed)) {
      (void)channel->send(screen_message(head, damage, pic.data));
      return;
    }
    if (!decoder_) {
      auto made = parts_.make_decoder();
      if (!made) return;
      decoder_ = std::move(*made);
    }
    auto decoded = video::h264_decode_rgba(*decoder_, pic.data, rgba_);
    if (!decoded || !*decoded) return;
    head.type = VideoMessageType::kRgbaPicture;
    // The body is now the decoded picture, so the size comes from the decoder and not from the
    // received header.
    head.width = static_cast<uint16_t>(decoder_->width());
    head.height = static_cast<uint16_t>(decoder_->height());
    (void)channel->send(screen_message(head, damage, rgba_));
  }

  void frame_sink_camera(uint32_t sender, const records::CompletedPicture& pic) {
    recording::clipbuf_push_picture(pic.data, kClipCameraPicture, sender);
    recording::recorder_offer_camera(sender, pic.data);
    if (auto channel = current_channel()) {
      (void)channel->send(camera_message(sender, pic.keyframe, pic.width, pic.height, pic.data));
    }
  }

  void frame_sink_tiles(ByteSpan payload) {
    if (auto channel = current_channel()) (void)channel->send(tiles_message(payload));
  }

  FrameSinkParts parts_;
  // The sink's thread only.
  std::unique_ptr<video::H264Decoder> decoder_;
  // Kept between pictures so that its memory can be used again.
  Bytes rgba_;

  Mutex mu_;
  CondVar cv_;
  std::deque<SinkJob> jobs_ GUARDED_BY(mu_);
  size_t queued_pictures_ GUARDED_BY(mu_) = 0;  // screen pictures in jobs_
  bool skip_to_key_ GUARDED_BY(mu_) = false;
  bool busy_ GUARDED_BY(mu_) = false;  // a job taken and not yet handled
  std::atomic<bool> keyframe_wish_{false};
  std::jthread worker_;  // last: it goes first
};

}  // namespace

std::shared_ptr<session::FrameSink> frame_sink(FrameSinkParts parts) {
  return std::make_shared<UiFrameSink>(std::move(parts));
}

std::shared_ptr<session::FrameSink> frame_sink(shell::App& app) {
  // The empty factory makes the constructor choose the default decoder.
  return frame_sink(FrameSinkParts{app.video_channel, app.software_decode, {}});
}

void frame_sink_flush(session::FrameSink& sink) {
  // A sink of another kind is left alone, and the call returns at once.
  if (auto* ui = dynamic_cast<UiFrameSink*>(&sink)) ui->flush();
}

}  // namespace hv::ui
