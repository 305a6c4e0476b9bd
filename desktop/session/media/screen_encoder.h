// The screen encoder: turns the newest captured frame into H.264 pictures
// while the member shares. One pass at a time decides whether a picture is
// due (pacing, key pictures, the quick path after remote input, the
// still-picture refresh), pauses the share while the picture stays black,
// sizes and crops the picture, drives the encoder with its software upgrade
// and its fallback when an encoder fails or stalls, and hands each picture
// to the picture send. Everything of the session comes in through
// ScreenEncoderHooks; time only through the Clock.
//
// Owned and run by the encoder thread ("hv-encoder"); EncoderStats is read
// by the status report from its own thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/mutex.h"
#include "desktop/session/media/src/encoder_rules.h"
#include "desktop/session/media/encoder_slot.h"
#include "desktop/video/refine/refiner.h"
#include "desktop/session/media/screen_picture_send.h"
#include "desktop/video/frame_convert.h"
#include "desktop/video/i420_frame.h"
#include "desktop/video/video_encoder.h"

namespace hv::session {

using video::DamageMap;
using video::RefineGeometry;
using video::Refiner;

// What the session tells about its share at the start of a pass.
enum class ShareCheck { kStopped, kNotLive, kLive };

// The plan of one picture, read under the send-rate lock and, inside it,
// the room-state lock.
struct SharePlan {
  uint64_t width_limit = 0;
  std::optional<CropRect> crop;
  bool keyframe_wanted = false;
  uint8_t preset = 1;
  uint32_t bitrate_bps = 0;
  float fps = 15;
  uint64_t divisor = 1;
  bool paused = false;
  bool controlled = false;
};

struct EncodeTimes {
  double sum_ms = 0;
  double max_ms = 0;
  uint32_t count = 0;
  bool operator==(const EncodeTimes&) const = default;
};

// The encoder's figures for the status report, each behind one lock.
class EncoderStats {
 public:
  std::string encoder_name() const;
  // The window so far; the report resets it after a sample.
  EncodeTimes encode_times() const;
  EncodeTimes take_encode_times();
  std::pair<uint32_t, uint32_t> send_size() const;
  uint64_t send_scale() const { return send_scale_.load(std::memory_order_relaxed); }
  uint64_t boosted_keyframes() const { return boosted_.load(std::memory_order_relaxed); }

  void set_encoder_name(std::string name);
  void add_encode_time(double ms);
  void set_send_size(uint32_t width, uint32_t height);
  void set_send_scale(uint64_t scale) { send_scale_.store(scale, std::memory_order_relaxed); }
  void count_boosted_keyframe() { boosted_.fetch_add(1, std::memory_order_relaxed); }

 private:
  mutable Mutex mu_;
  std::string name_ GUARDED_BY(mu_);
  EncodeTimes times_ GUARDED_BY(mu_);
  uint32_t send_w_ GUARDED_BY(mu_) = 0;
  uint32_t send_h_ GUARDED_BY(mu_) = 0;
  std::atomic<uint64_t> send_scale_{1};
  std::atomic<uint64_t> boosted_{0};
};

// The session's side of the encoder. Each call takes its own locks.
class ScreenEncoderHooks {
 public:
  virtual ~ScreenEncoderHooks() = default;
  // Under the room-state lock: stopped, or whether this member shares live.
  virtual ShareCheck share_check() = 0;
  virtual SharePlan read_plan() = 0;
  // Under the room-state lock: keyframe_wanted := true, or := false.
  virtual void set_keyframe_wanted(bool wanted) = 0;
  virtual void set_screen_paused(std::string_view reason) = 0;
  virtual bool refine_on() = 0;
  virtual bool fec_on() = 0;
  // Reads and clears the quality-changed flag in one step.
  virtual bool take_quality_changed() = 0;
  virtual uint64_t last_remote_input_us() = 0;
  virtual bool recorder_tap_installed() = 0;
  virtual ParityFigures parity_figures() = 0;
  // The encoder factory; none when it cannot make one.
  virtual std::unique_ptr<video::VideoEncoder> make_encoder(uint32_t bps, float fps, uint8_t preset) = 0;
  virtual std::unique_ptr<video::VideoEncoder> make_software_encoder(uint32_t bps, float fps, int32_t qp) = 0;
  virtual void diag_event(std::string_view kind, std::string text) = 0;
  virtual void log_warning(std::string text) = 0;
  virtual void sleep(std::chrono::milliseconds d) = 0;
  // media_clock_us now.
  virtual uint64_t now_us() = 0;
  virtual void send_picture(const ScreenPicture& picture) = 0;
  // Paces and sends the refinement tiles of the held frame.
  virtual void send_refine_tiles(const ScreenFrame& held, uint32_t bitrate_bps, Clock::TimePoint last_encode) = 0;
};

class ScreenEncoder {
 public:
  // `refine_qp` replaces the QP ceiling while refinement is on.
  ScreenEncoder(Clock& clock, ScreenEncoderHooks& hooks, Refiner& refiner, EncoderStats& figures,
                std::optional<int32_t> refine_qp = std::nullopt);

  // How long to wait for a new frame before the next pass.
  std::chrono::milliseconds wait_timeout() const;
  // One pass with the frame taken from the slot, if any. False when the
  // session stopped: the thread ends.
  bool pass(std::optional<ScreenFrame> taken);

  uint32_t frame_id() const { return frame_id_; }
  float fps_cap() const { return speed_.fps_cap; }
  bool has_encoder() const { return encoder_ != nullptr; }

 private:
  void take_frame(ScreenFrame frame, Clock::TimePoint now);
  void check_darkness(Clock::TimePoint now);
  void refine_wait(const SharePlan& plan);
  void encode(const SharePlan& plan, bool key_wanted, bool boost, float rate, bool refine_on, int32_t qp);
  void fall_back(const SharePlan& plan, float rate, const std::string& error);

  Clock& clock_;
  ScreenEncoderHooks& hooks_;
  Refiner& refiner_;
  EncoderStats& figures_;
  const std::optional<int32_t> refine_qp_;

  std::optional<ScreenFrame> held_;
  bool fresh_ = false;
  bool was_paused_ = false;
  bool idle_ = true;
  Clock::TimePoint last_encode_;
  Clock::TimePoint last_keyframe_;
  std::optional<Clock::TimePoint> dark_since_;
  bool dark_paused_ = false;
  SoftwareSpeed speed_;
  bool upgrade_tried_ = false;
  uint32_t no_output_ = 0;
  uint32_t fallbacks_ = 0;
  bool refine_was_on_ = false;
  bool snapshot_taken_ = false;
  uint32_t frame_id_ = 0;
  std::unique_ptr<video::VideoEncoder> encoder_;
  video::I420Frame converted_;
};

}  // namespace hv::session
