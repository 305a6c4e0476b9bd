/*
 * Produces the encoded frames of a clip at a limited rate: each call that is due draws the layers,
 * or black, into one reused canvas and encodes it. The clip's last frame and last keyframe times
 * decide whether a call is due and whether it asks for a keyframe.
 */
#include "desktop/video/clip_encoder.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "desktop/video/openh264_encoder.h"

namespace hv::video {
namespace {

constexpr int32_t kClipQpCeiling = 40;

// Black: luma 16, chroma 128.
void fill_black(I420Frame& f) {
  std::fill_n(f.planes.begin(), f.luma_len(), uint8_t{16});
  std::fill(f.planes.begin() + static_cast<ptrdiff_t>(f.luma_len()), f.planes.end(), uint8_t{128});
}

}  // namespace

Clock::Duration clip_frame_interval(float fps) {
  // NaN is tested first because clamp would let it through. Rates of 0 or below give one second;
  // 30 gives about 33.3 ms.
  const float rate = std::isnan(fps) ? 1.0f : std::clamp(fps, 1.0f, 60.0f);
  const float seconds = 1.0f / rate;
  return std::chrono::duration_cast<Clock::Duration>(
      std::chrono::nanoseconds(std::llround(static_cast<double>(seconds) * 1e9)));
}

Result<std::unique_ptr<ClipEncoder>, std::string> openh264_encoder_new(
    bool canvas_flag, uint32_t width, uint32_t height, float fps, int32_t bitrate, Clock::Duration keyframe_interval,
    Clock::TimePoint start, std::unique_ptr<ClipComposer> layers) {
  auto encoder = openh264_encoder_make({.bitrate = static_cast<uint32_t>(std::max(bitrate, 0)),
                                        .fps = fps,
                                        .qp_ceiling = kClipQpCeiling,
                                        .clip_mode = true});
  if (!encoder) return Unexpected(encoder.error());
  auto clip = std::make_unique<ClipEncoder>();
  // Sides are rounded down to even, 641 x 361 to 640 x 360, as I420 chroma has half the size each
  // way.
  clip->canvas = i420_black_frame(width & ~1u, height & ~1u);
  clip->layers = std::move(layers);
  clip->canvas_flag = canvas_flag;
  clip->frame_interval = clip_frame_interval(fps);
  clip->keyframe_interval = keyframe_interval;
  clip->start = start;
  clip->encoder = std::move(*encoder);
  return clip;
}

std::optional<ClipFrame> clip_video_encode(ClipEncoder& clip, Clock::TimePoint now) {
  // A time earlier than the stored one counts as zero elapsed, so a clock that steps back drops
  // frames instead of giving a negative stamp.
  auto since = [&](Clock::TimePoint then) { return std::max(now - then, Clock::Duration::zero()); };
  if (clip.last_frame && since(*clip.last_frame) < clip.frame_interval) return std::nullopt;
  // Set before encoding, so a failed or skipped encode still uses up its interval. At 30 fps,
  // calls every 20 ms are taken at 0, 40 and 80 ms.
  clip.last_frame = now;
  const bool keyframe = !clip.last_keyframe || since(*clip.last_keyframe) >= clip.keyframe_interval;
  const auto stamp_ms = std::chrono::duration_cast<std::chrono::milliseconds>(since(clip.start)).count();

  if (clip.layers) {
    clip.layers->compose_i420(clip.canvas, clip.canvas_flag, now);
  } else {
    fill_black(clip.canvas);
  }
  // The encoder reads the canvas only during the call, so no copy is needed.
  EncodeResult r = clip.encoder->encode(clip.canvas, keyframe, static_cast<uint64_t>(stamp_ms));
  if (!r || !r->has_value()) return std::nullopt;
  EncodedFrame& out = **r;
  // Only a keyframe that really came out counts, so an unanswered request is repeated on the next
  // due frame.
  if (out.keyframe) clip.last_keyframe = now;
  return ClipFrame{std::move(out.data), now, out.keyframe};
}

}  // namespace hv::video
