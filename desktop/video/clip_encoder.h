// The H.264 encoder of the Open Door clip buffer and the recorder's movie:
// an OpenH264 encoder in clip mode (frame skipping, camera usage, QP ceiling
// 40) fed at a fixed frame rate from a canvas that the recording's
// composition draws for each frame. Owned by the clip buffer's or the
// recorder's thread; it reads no clock, the caller passes `now`.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/bytes.h"
#include "base/clock.h"
#include "base/result.h"
#include "desktop/video/i420_frame.h"
#include "desktop/video/video_encoder.h"

namespace hv::video {

// Draws the picture for one instant into the clip canvas: the recording's
// picture layers live behind it. The canvas flag is the one given at creation.
class ClipComposer {
 public:
  virtual ~ClipComposer() = default;
  virtual void compose_i420(I420Frame& canvas, bool canvas_flag, Clock::TimePoint now) = 0;
};

struct ClipEncoder {
  I420Frame canvas;                       // black at creation
  std::unique_ptr<ClipComposer> layers;   // none: every frame is the black canvas
  bool canvas_flag = false;
  Clock::Duration frame_interval{};
  Clock::Duration keyframe_interval{};
  Clock::TimePoint start;                 // time stamps count from here
  std::optional<Clock::TimePoint> last_frame;
  std::optional<Clock::TimePoint> last_keyframe;
  std::unique_ptr<VideoEncoder> encoder;
};

// One encoded clip frame: the Annex B access unit, its time and its IDR flag.
struct ClipFrame {
  Bytes data;
  Clock::TimePoint time;
  bool keyframe = false;
  bool operator==(const ClipFrame&) const = default;
};

// 1 / fps with fps first clamped to 1..60, computed in single precision and
// rounded to the nearest nanosecond (10 gives 100,000,001 ns).
Clock::Duration clip_frame_interval(float fps);

// A clip encoder for a canvas of width x height, each rounded down to even;
// "WelsCreateSVCEncoder failed" when the library makes no encoder. `start`
// is the creation time. `layers` may be none.
Result<std::unique_ptr<ClipEncoder>, std::string> openh264_encoder_new(
    bool canvas_flag, uint32_t width, uint32_t height, float fps, int32_t bitrate, Clock::Duration keyframe_interval,
    Clock::TimePoint start, std::unique_ptr<ClipComposer> layers = nullptr);

// The frame for `now`, or none: too soon after the last one (nothing
// changes then), skipped by rate control, or an encoder error (dropped; the
// frame timer has moved on). The first frame and the first one a keyframe
// interval after the last IDR picture ask for an IDR picture.
std::optional<ClipFrame> clip_video_encode(ClipEncoder& clip, Clock::TimePoint now);

}  // namespace hv::video
