// "hv-encoder": the session's side of the screen encoder and the picture
// send, and the refinement tiles paced between pictures.

#include "base/log.h"
#include "desktop/records/media_header.h"
#include "desktop/records/picture/picture_records.h"
#include "desktop/session/media/screen_encoder.h"
#include "desktop/session/media/screen_picture_send.h"
#include "desktop/session/share.h"
#include "desktop/session/src/report_figures.h"
#include "desktop/session/src/screen_share.h"
#include "desktop/session/src/session_impl.h"
#include "desktop/session/src/status_report_slot.h"
#include "desktop/video/refine/refine_settings.h"

namespace hv::session {
namespace {

// Runs the encoder thread for the shared screen and ties the encoder to the session's state.
// screen_encoder_run takes frames from the encoder slot and hands them to ScreenEncoder, which
// reads the share's status and plan through SessionEncoderHooks. Encoded pictures go on to
// ScreenPictureSender, which reaches the relay through SessionPictureHooks. Refinement tiles leave
// through session_send_refine_tiles, paced by a byte bucket that the encoder hooks own. The report
// functions near the end read figures that this work leaves in the session.
constexpr size_t kRefineQuicMessage = 1150;
constexpr size_t kRefineLargeMessage = 16384;

// A crop the viewers ask for never exceeds a picture; larger values fail the fit check.
uint32_t u32_limited(uint64_t v) { return static_cast<uint32_t>(std::min<uint64_t>(v, UINT32_MAX)); }

// A link without state, or a state without a QUIC part, counts as down, so callers need no null
// check of their own.
bool path_up(Session& s) {
  const auto& quic = s.link.state ? s.link.state->quic : nullptr;
  return quic && quic->path_up.load(std::memory_order_acquire);
}

class SessionPictureHooks final : public PictureSendHooks {
 public:
  explicit SessionPictureHooks(Session& s) : s_(s) {}

  void record_picture(ByteSpan picture, bool key, uint16_t width, uint16_t height) override {
    // The tap is called with tap_mu held, so code that replaces the tap under the same lock waits
    // until the picture has been handed over.
    MutexLock lock(s_.share.tap_mu);
    if (s_.share.recorder_tap) s_.share.recorder_tap->screen_picture(picture, key, width, height);
  }
  std::optional<Bytes> damage_payload(uint32_t frame_id, bool key) override {
    std::optional<DamageMap> map = s_.share.refiner->track_damage(frame_id, key, s_.clock.now());
    // No map means no damage payload for this picture; the caller gets nullopt, not an empty
    // payload.
    if (!map) return std::nullopt;
    return framed_payload_build(*map);
  }
  std::optional<PendingClick> take_click(uint64_t encode_start_us) override {
    MutexLock lock(s_.media_slots.click_mu);
    return pending_click_take(s_.media_slots.pending_click, encode_start_us);
  }
  uint16_t note_captured_size(uint32_t width, uint32_t height) override {
    RoomLock lock(s_);
    RoomState& room = s_.room;
    ShareGeneration& gen = room.share.generation;
    // A new layout: remote input held for the old one is let go.
    if (share_generation_note(gen, width, height)) {
      // The injector can be dereferenced without a check because session_start_on_link puts a
      // NullInputInjector here when none was supplied.
      input_guard_set_generation(room.input_guard, gen.generation, *room.injector);
    }
    // The generation is returned whether or not the size changed, and is read under the same lock
    // that may just have raised it.
    return gen.generation;
  }
  bool path_up() override { return session::path_up(s_); }
  void send_video(Bytes message) override {
    // When session_sends_unsealed says no, the message is dropped here and the sender is not told.
    if (session_sends_unsealed(s_)) relay::relay_send(s_.link, relay::SendClass::kVideo, std::move(message));
  }
  uint64_t now_us() override { return s_.media_slots.media_now(); }

 private:
  Session& s_;
};

class SessionEncoderHooks final : public ScreenEncoderHooks {
 public:
  SessionEncoderHooks(Session& s, ScreenPictureSender& sender) : s_(s), sender_(sender) {
    // The bucket's time starts at construction, so the first budget is not reckoned from a default
    // time point.
    bucket_.filled_at = s.clock.now();
  }

  ShareCheck share_check() override {
    RoomLock lock(s_);
    const UiState& ui = s_.room.ui;
    // Stopped is tested before the host and sharing flags because it is a state of its own, not
    // just "not live". A sharing host whose status is still "connecting" gets kNotLive.
    if (ui.status == "stopped") return ShareCheck::kStopped;
    return ui.i_am_host && ui.sharing && ui.status == "live" ? ShareCheck::kLive : ShareCheck::kNotLive;
  }
  SharePlan read_plan() override {
    SharePlan plan;
    // The rate lock is taken first and the room-state lock inside it. Code that already holds the
    // room-state lock must therefore not take video_rate.mu, or the two threads can deadlock.
    MutexLock rate_lock(s_.video_rate.mu);
    {
      RoomLock lock(s_);
      plan.width_limit = s_.room.report_room.send_width_cap;
      if (const std::optional<Crop>& c = s_.room.report_room.crop) {
        // Narrowing clamps instead of wrapping: a width of 5000000000 becomes 4294967295, where a
        // plain cast would give 705032704, which could pass for a real size.
        plan.crop = CropRect{u32_limited(c->x), u32_limited(c->y), u32_limited(c->w), u32_limited(c->h)};
      }
      plan.keyframe_wanted = s_.room.keyframe_wanted;
    }
    plan.preset = static_cast<uint8_t>(s_.video_rate.rc.mode);
    plan.bitrate_bps = s_.video_rate.rc.rate;
    plan.fps = s_.video_rate.rc.fps_plan;
    plan.divisor = s_.video_rate.rc.scale;
    plan.paused = s_.video_rate.rc.paused;
    plan.controlled = s_.video_rate.controlled;
    return plan;
  }
  void set_keyframe_wanted(bool wanted) override {
    RoomLock lock(s_);
    s_.room.keyframe_wanted = wanted;
  }
  void set_screen_paused(std::string_view reason) override { session_set_screen_paused(s_, reason); }
  bool refine_on() override { return session_refine_on(s_); }
  bool fec_on() override { return session_parity_on(s_); }
  // The exchange reads and clears in one step, so several changes between two calls are reported
  // as one and a change made just after it is kept for the next call.
  bool take_quality_changed() override { return s_.share.quality_changed.exchange(false, std::memory_order_acq_rel); }
  uint64_t last_remote_input_us() override { return s_.media_slots.last_remote_input_us.load(std::memory_order_acquire); }
  bool recorder_tap_installed() override {
    MutexLock lock(s_.share.tap_mu);
    return s_.share.recorder_tap != nullptr;
  }
  ParityFigures parity_figures() override {
    const FecState st = s_.fec.snapshot();
    return {st.parity_ratio, st.loss, st.fec_pictures};
  }
  std::unique_ptr<video::VideoEncoder> make_encoder(uint32_t bps, float fps, uint8_t preset) override {
    // Without a factory the result is null, so the encoder loop must be ready to get no encoder.
    return s_.encoder_factory ? s_.encoder_factory(bps, fps, preset) : nullptr;
  }
  std::unique_ptr<video::VideoEncoder> make_software_encoder(uint32_t bps, float fps, int32_t qp) override {
    return s_.share.software_encoder ? s_.share.software_encoder(bps, fps, qp) : nullptr;
  }
  void diag_event(std::string_view kind, std::string text) override { session_log_event(s_, kind, text); }
  void log_warning(std::string text) override { log_warn("hv_engine::session", "{}", text); }
  void sleep(std::chrono::milliseconds d) override {
    MutexLock lock(s_.share.pause_mu);
    // There is no predicate, so a notify or a spurious wake ends the wait before d has passed. The
    // caller has to check its state again afterwards.
    s_.share.pause_cv.wait_for(lock, d);
  }
  uint64_t now_us() override { return s_.media_slots.media_now(); }
  void send_picture(const ScreenPicture& picture) override {
    sender_.send(picture);
    // The sender belongs to this thread; its count is copied into an atomic so that
    // report_screen_send_figures can read it from elsewhere.
    s_.share.pictures_sent.store(sender_.pictures_sent(), std::memory_order_relaxed);
  }
  void send_refine_tiles(const ScreenFrame& held, uint32_t bitrate_bps, Clock::TimePoint last_encode) override {
    session_send_refine_tiles(s_, *s_.share.refiner, bitrate_bps, bucket_, last_encode, held);
  }

 private:
  Session& s_;
  ScreenPictureSender& sender_;
  RefineBucket bucket_;
};

}  // namespace

void session_send_refine_tiles(Session& s, Refiner& refiner, uint32_t bitrate_bps, RefineBucket& bucket,
                               Clock::TimePoint last_encode, const ScreenFrame& held) {
  const Clock::TimePoint now = s.clock.now();
  RefinePacingInputs in;
  in.bitrate_bps = bitrate_bps;
  in.now = now;
  in.last_encode = last_encode;
  in.now_us = s.media_slots.media_now();
  in.last_remote_input_us = s.media_slots.last_remote_input_us.load(std::memory_order_acquire);
  in.video_backlog_bytes = relay::relay_video_backlog(s.link).bytes;
  in.refine_backlog_bytes = relay::relay_refine_backlog_bytes(s.link);
  // The budget is worked out before the tiles are checked, so the bucket is handed to
  // refine_budget even on a call that ends up sending nothing.
  const std::optional<uint64_t> budget = refine_budget(bucket, in);
  if (!budget || !refiner.tiles_ready(now)) return;
  // The limit is chosen once per call, so a path that changes midway affects only the next batch.
  const size_t max_len = path_up(s) ? kRefineQuicMessage : kRefineLargeMessage;
  uint64_t sent = 0;
  for (const Bytes& body : refiner.build_tiles(now, *budget, max_len, held.pixels, held.stride)) {
    Bytes message;
    message.reserve(records::kMediaHeaderLen + body.size());
    // The tiles of one batch carry the same sent_us, the media time read for the pacing inputs
    // above.
    records::media_header_write({.sent_us = in.now_us, .kind = records::MediaKind::kRefineTiles}, message);
    message.insert(message.end(), body.begin(), body.end());
    // The header is charged along with the body: a 1000-byte body costs 1000 plus kMediaHeaderLen.
    bucket.bytes -= static_cast<double>(message.size());
    sent += message.size();
    if (session_sends_unsealed(s)) relay::relay_send(s.link, relay::SendClass::kRefine, std::move(message));
  }
  s.share.refine_bytes.fetch_add(sent, std::memory_order_relaxed);
  s.share.refine_pending_tiles.store(refiner.pending_tiles(), std::memory_order_relaxed);
}

ScreenSendFigures report_screen_send_figures(Session& s) {
  ScreenSendFigures f;
  const uint64_t cap = s.encoder_slot.capture_size();
  // The capture size is one 64-bit value with the width in the high half and the height in the low
  // half: 0x0000078000000438 gives 1920 by 1080.
  f.cap_w = u32_limited(cap >> 32);
  f.cap_h = static_cast<uint32_t>(cap & 0xFFFFFFFF);
  std::tie(f.sent_w, f.sent_h) = s.share.stats.send_size();
  f.last_scale = u32_limited(s.share.stats.send_scale());
  f.pictures_sent = s.share.pictures_sent.load(std::memory_order_relaxed);
  f.pictures_sharpened = s.share.stats.boosted_keyframes();
  f.frames_skipped = s.encoder_slot.frames_replaced();
  MutexLock lock(s.share.tap_mu);
  f.recorder_tap = s.share.recorder_tap != nullptr;
  return f;
}

EncoderReportFigures report_encoder_figures(Session& s) {
  const EncodeTimes t = s.share.stats.encode_times();
  // Sum, maximum and count come from one copy of the times, so they belong together. Reading them
  // resets nothing; report_encoder_times_reset is the separate step for that.
  return {s.share.stats.encoder_name(), t.sum_ms, t.max_ms, t.count};
}

void report_encoder_times_reset(Session& s) { (void)s.share.stats.take_encode_times(); }

void screen_encoder_run(Session& s, std::stop_token stop) {
  // Each object below keeps a reference to earlier ones, so the order of declaration matters: they
  // are destroyed in reverse, the encoder first.
  SessionPictureHooks picture_hooks(s);
  ScreenPictureSender sender(picture_hooks, s.fec);
  SessionEncoderHooks hooks(s, sender);
  ScreenEncoder encoder(s.clock, hooks, *s.share.refiner, s.share.stats, video::refine_qp_ceiling());
  while (!stop.stop_requested()) {
    // The wait may end without a frame, on a timeout or a wake. The empty optional still goes to
    // pass(), which gives the encoder a turn while the picture stands still.
    std::optional<ScreenFrame> frame = s.encoder_slot.wait_and_take(encoder.wait_timeout());
    // Stop is tested again after the wait because ~Session requests the stop and then wakes the
    // slot; a frame taken at that moment is not encoded.
    if (stop.stop_requested() || !encoder.pass(std::move(frame))) break;
  }
}

}  // namespace hv::session
