/*
 * Runs the screen encoder one pass at a time: it takes a new frame or keeps the held one, checks
 * the share, reads the plan, and decides whether to encode, refine or wait. encode then crops and
 * converts the frame, makes an encoder if there is none, and sends the result through the hooks.
 * Errors and hardware stalls go to fall_back, which switches to a software encoder. The held frame
 * outlives its encode, so a still screen can be refreshed or refined later. EncoderStats guards
 * its names, times and sizes with its own lock for use by other threads.
 */
#include "desktop/session/media/screen_encoder.h"

#include <fmt/format.h>

#include <cmath>

namespace hv::session {
namespace {

using namespace std::chrono_literals;

constexpr auto kKeyframeGap = 1s;
constexpr auto kRefreshAfter = 600ms;
constexpr auto kDarkPauseAfter = 1500ms;
constexpr auto kHardwareStall = 250ms;
constexpr uint32_t kHardwareNoOutputLimit = 46;
constexpr uint32_t kFallbacksBeforeSlowing = 6;
constexpr auto kFallbackSlowdown = 500ms;
constexpr uint8_t kPresetSharp = 3;
constexpr uint8_t kUpgradePreset = 4;
constexpr uint32_t kMinConverted = 16;

}  // namespace

std::string EncoderStats::encoder_name() const {
  MutexLock lock(mu_);
  return name_;
}

EncodeTimes EncoderStats::encode_times() const {
  MutexLock lock(mu_);
  return times_;
}

EncodeTimes EncoderStats::take_encode_times() {
  MutexLock lock(mu_);
  // Reading and clearing under one lock means no encode time is lost between the two.
  return std::exchange(times_, EncodeTimes{});
}

std::pair<uint32_t, uint32_t> EncoderStats::send_size() const {
  MutexLock lock(mu_);
  return {send_w_, send_h_};
}

void EncoderStats::set_encoder_name(std::string name) {
  MutexLock lock(mu_);
  name_ = std::move(name);
}

void EncoderStats::add_encode_time(double ms) {
  MutexLock lock(mu_);
  times_.sum_ms += ms;
  times_.max_ms = std::max(times_.max_ms, ms);
  ++times_.count;
}

void EncoderStats::set_send_size(uint32_t width, uint32_t height) {
  MutexLock lock(mu_);
  if (send_w_ == width && send_h_ == height) return;
  send_w_ = width;
  send_h_ = height;
}

// The last key picture is dated ten seconds back so that the one-second gap does not hold up the
// first request.
ScreenEncoder::ScreenEncoder(Clock& clock, ScreenEncoderHooks& hooks, Refiner& refiner, EncoderStats& figures,
                             std::optional<int32_t> refine_qp)
    : clock_(clock),
      hooks_(hooks),
      refiner_(refiner),
      figures_(figures),
      refine_qp_(refine_qp),
      last_encode_(clock.now()),
      last_keyframe_(clock.now() - std::chrono::seconds(10)),
      converted_(video::i420_black_frame(16, 16)) {}

std::chrono::milliseconds ScreenEncoder::wait_timeout() const {
  return encoder_wait_timeout(held_ && fresh_, idle_, refine_was_on_);
}

void ScreenEncoder::take_frame(ScreenFrame frame, Clock::TimePoint now) {
  const bool dark = frame_is_dark(frame.pixels, frame.width, frame.height, frame.stride);
  held_ = std::move(frame);
  fresh_ = true;
  idle_ = false;
  snapshot_taken_ = false;
  // Only the first dark frame of a run sets the time, so later dark frames do not restart the 1.5
  // s count.
  if (!dark) {
    dark_since_.reset();
  } else if (!dark_since_) {
    dark_since_ = now;
  }
}

void ScreenEncoder::check_darkness(Clock::TimePoint now) {
  // Measured against the clock rather than new frames, so a single dark frame that stays on screen
  // also leads to the pause. dark_paused_ limits the hook to one call per change.
  if (dark_since_ && !dark_paused_ && now - *dark_since_ >= kDarkPauseAfter) {
    hooks_.set_screen_paused("dark");
    dark_paused_ = true;
  } else if (!dark_since_ && dark_paused_) {
    hooks_.set_screen_paused("");
    dark_paused_ = false;
  }
}

void ScreenEncoder::refine_wait(const SharePlan& plan) {
  // Needs a held frame; pass calls this only after checking held_.
  hooks_.send_refine_tiles(*held_, plan.bitrate_bps, last_encode_);
}

bool ScreenEncoder::pass(std::optional<ScreenFrame> taken) {
  const Clock::TimePoint now = clock_.now();
  if (taken) take_frame(std::move(*taken), now);

  const ShareCheck check = hooks_.share_check();
  // The one case that returns false; the encoder is released here, while a share that is merely
  // not live keeps it.
  if (check == ShareCheck::kStopped) {
    held_.reset();
    encoder_.reset();
    return false;
  }
  if (check == ShareCheck::kNotLive) {
    // The darkness of a dropped frame does not carry into the next share.
    held_.reset();
    fresh_ = false;
    dark_paused_ = false;
    dark_since_.reset();
    return true;
  }
  check_darkness(now);
  if (!held_) return true;

  const SharePlan plan = hooks_.read_plan();
  if (plan.paused) {
    was_paused_ = true;
    return true;
  }
  // A request inside the one-second gap is not cleared here; the plan's flag stays set until a key
  // picture comes out.
  bool key_wanted = (plan.keyframe_wanted || was_paused_) && now - last_keyframe_ >= kKeyframeGap;
  // The first pass after a pause treats the held frame as new, even if it was encoded before.
  const bool candidate = fresh_ || was_paused_;
  was_paused_ = false;

  const bool refine_on = hooks_.refine_on();
  const int32_t qp = qp_ceiling(plan.preset, refine_on, refine_qp_);
  if (encoder_) encoder_->set_qp_ceiling(qp);
  // Refinement state from before the switch no longer applies, and turning it on asks for a key
  // picture to build on.
  if (refine_on != refine_was_on_) {
    refiner_.reset();
    if (refine_on) hooks_.set_keyframe_wanted(true);
    refine_was_on_ = refine_on;
  }

  bool boost = false;
  if (!candidate && !key_wanted) {
    if (refine_on) {
      fresh_ = false;
      refine_wait(plan);
      return true;
    }
    // While the screen is under control there is no sharpening refresh; the encoder goes straight
    // to idle.
    if (idle_ || plan.controlled) {
      idle_ = true;
      fresh_ = false;
      return true;
    }
    if (now - last_encode_ < kRefreshAfter || now - last_keyframe_ < kKeyframeGap) return true;
    // The picture stood still: one key picture at a raised rate sharpens it.
    key_wanted = true;
    boost = true;
    // Idle lasts until take_frame clears it, so a still picture gets this refresh once.
    idle_ = true;
  }

  const float rate = pacing_rate(plan.fps, speed_.fps_cap);
  if (!picture_due(key_wanted, now - last_encode_, rate, hooks_.last_remote_input_us(), held_->capture_us)) {
    // Keeps the frame a candidate for the next pass, including one that counted only because a
    // pause ended.
    fresh_ = candidate;
    if (refine_on && candidate) {
      // One snapshot per held frame is enough, however many passes it waits; take_frame clears the
      // flag.
      if (!snapshot_taken_) {
        refiner_.snapshot(held_->pixels, held_->stride, held_->width, held_->height);
        snapshot_taken_ = true;
      }
      refine_wait(plan);
    }
    return true;
  }
  encode(plan, key_wanted, boost, rate, refine_on, qp);
  return true;
}

void ScreenEncoder::encode(const SharePlan& plan, bool key_wanted, bool boost, float rate, bool refine_on,
                           int32_t qp) {
  // Set before anything can fail, so a frame that cannot be converted is also paced and not
  // retried at once.
  last_encode_ = clock_.now();
  fresh_ = false;
  const ScreenFrame& frame = *held_;

  const PlannedSize size = planned_size(frame.width, frame.height, plan.width_limit, plan.divisor, plan.crop,
                                        hooks_.recorder_tap_installed());
  CropRect source{0, 0, static_cast<uint32_t>(frame.width), static_cast<uint32_t>(frame.height)};
  ByteSpan pixels = frame.pixels;
  if (size.crop) {
    source = *size.crop;
    // Moves the start to the crop's first pixel; the stride stays that of the whole frame, so each
    // row still steps correctly.
    const uint64_t offset = uint64_t{source.y} * frame.stride + uint64_t{source.x} * 4;
    if (offset > pixels.size()) return;
    pixels = pixels.subspan(offset);
  }
  if (!video::video_frame_convert(pixels, source.w, source.h, frame.stride, size.width, size.height, converted_) ||
      converted_.width < kMinConverted || converted_.height < kMinConverted) {
    return;
  }
  if (refine_on) {
    RefineGeometry g{source.x, source.y, source.w, source.h, converted_.width, converted_.height};
    // When the only difference is an odd last column, as with a source of 1367 and a picture of
    // 1366, the source is trimmed so that the mapping stays one to one.
    if (converted_.width == (source.w & ~1u)) g.src_w = converted_.width;
    if (converted_.height == (source.h & ~1u)) g.src_h = converted_.height;
    refiner_.update_geometry(frame.pixels, frame.stride, g, snapshot_taken_);
  }

  // Dropping the encoder makes the block below build one from the current plan.
  if (hooks_.take_quality_changed()) encoder_.reset();
  bool key = key_wanted;
  if (!encoder_) {
    encoder_ = hooks_.make_encoder(plan.bitrate_bps, rate, plan.preset);
    if (!encoder_) {
      fall_back(plan, rate, "no encoder could be made");
      return;
    }
    encoder_->set_qp_ceiling(qp);
    figures_.set_encoder_name(encoder_->name());
    no_output_ = 0;
    // A new encoder has no earlier picture to predict from.
    key = true;
  }

  const bool fec_on = hooks_.fec_on();
  const uint32_t bps = encoder_bitrate(plan.bitrate_bps, fec_on, fec_on ? hooks_.parity_figures() : ParityFigures{},
                                       boost);
  if (boost) figures_.count_boosted_keyframe();
  encoder_->set_rate(bps, rate);

  const Clock::TimePoint start = clock_.now();
  const uint64_t start_us = hooks_.now_us();
  video::EncodeResult result = encoder_->encode(converted_, key, frame.capture_us / 1000);
  const Clock::Duration took = clock_.now() - start;
  const double ms = std::chrono::duration<double, std::milli>(took).count();
  figures_.add_encode_time(ms);

  const bool hardware = encoder_->is_hardware();
  // The speed is noted before the other conditions are tested, so the average and the cap keep
  // following software encodes after an upgrade was tried.
  if (!hardware && software_speed_note(speed_, ms) && !upgrade_tried_ && plan.preset != kPresetSharp) {
    upgrade_tried_ = true;
    std::unique_ptr<video::VideoEncoder> upgrade = hooks_.make_encoder(plan.bitrate_bps, rate, kUpgradePreset);
    if (upgrade && upgrade->is_hardware()) {
      hooks_.diag_event("encoder_upgrade", fmt::format("{} too slow ({} ms/frame), using {}", encoder_->name(),
                                                       std::llround(speed_.ema_ms), upgrade->name()));
      // The name is read before the move empties the pointer. The picture just encoded is dropped,
      // as the frame is encoded again.
      figures_.set_encoder_name(upgrade->name());
      encoder_ = std::move(upgrade);
      no_output_ = 0;
      hooks_.set_keyframe_wanted(true);
      fresh_ = true;  // encoded again by the new encoder
      return;
    }
  }
  figures_.set_send_scale(send_scale(frame.width, converted_.width));

  std::optional<std::string> failure;
  std::optional<video::EncodedFrame> picture;
  if (result) {
    picture = std::move(*result);
  } else {
    failure = result.error();
  }
  if (hardware) {
    // Counts encodes in a row without output; one picture sets it back to 0.
    no_output_ = picture ? 0 : no_output_ + 1;
    if (took > kHardwareStall || no_output_ >= kHardwareNoOutputLimit) {
      failure = "hardware encoder stalled";
      // A picture that arrived after more than 250 ms is discarded with the encoder that made it.
      picture.reset();
    }
  }
  if (failure) {
    fall_back(plan, rate, *failure);
    return;
  }
  if (!picture) return;  // a hardware encoder may deliver later

  figures_.set_send_size(converted_.width, converted_.height);
  if (picture->keyframe) {
    // The request is cleared only once a key picture is really there, so a failed or delayed
    // encode leaves it standing.
    hooks_.set_keyframe_wanted(false);
    last_keyframe_ = clock_.now();
  }
  ScreenPicture out;
  // A view into picture, which stays alive until send_picture has returned.
  out.bytes = picture->data;
  out.key = picture->keyframe;
  out.width = converted_.width;
  out.height = converted_.height;
  out.crop = size.crop;
  out.captured_width = static_cast<uint32_t>(std::min<uint64_t>(frame.width, UINT32_MAX));
  out.captured_height = static_cast<uint32_t>(std::min<uint64_t>(frame.height, UINT32_MAX));
  out.frame_id = frame_id_;
  out.capture_us = frame.capture_us;
  out.encode_start_us = start_us;
  out.refine_on = refine_on;
  out.fec_on = fec_on;
  hooks_.send_picture(out);
  // Advances only for pictures handed on, so failed encodes leave no gap in the ids.
  ++frame_id_;
  fallbacks_ = 0;
}

void ScreenEncoder::fall_back(const SharePlan& plan, float rate, const std::string& error) {
  // Read before encoder_ is replaced, so both messages name the encoder that failed.
  const std::string name = encoder_ ? encoder_->name() : "(none)";
  hooks_.log_warning(fmt::format("video encoder {} failed: {}", name, error));
  hooks_.diag_event("encoder_fallback", fmt::format("{} failed, using software", name));
  // A software encoder that cannot be made leaves none: the next picture
  // asks the factory again and counts as another failure if it fails too.
  encoder_ = hooks_.make_software_encoder(plan.bitrate_bps, rate, qp_ceiling(plan.preset, false));
  if (encoder_) figures_.set_encoder_name(encoder_->name());
  no_output_ = 0;
  hooks_.set_keyframe_wanted(true);
  // The count returns to 0 when a picture is sent; from the sixth failure in a row each one waits
  // 500 ms, which keeps the thread from spinning.
  if (++fallbacks_ >= kFallbacksBeforeSlowing) hooks_.sleep(kFallbackSlowdown);
}

}  // namespace hv::session
