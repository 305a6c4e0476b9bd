// The software H.264 encoder on OpenH264: the session's screen encoder
// (screen content, no frame skipping) and the clip and recording encoders
// (camera usage, frame skipping). Bit-rate mode with a maximum of 1.25 x the
// target, a QP ceiling of 20..44, Baseline at level 5.1, IDR pictures only
// when asked, at the first picture, on a size change and on a new ceiling.
// A rate change goes through options and never costs an IDR picture.
// Belongs to one thread at a time; the library's own worker threads run
// inside each encode.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/result.h"
#include "desktop/video/video_encoder.h"

namespace hv::video {

inline constexpr const char* kOpenH264Name = "OpenH264 (software)";

struct OpenH264Settings {
  uint32_t bitrate = 0;  // bits per second
  float fps = 0;
  int32_t qp_ceiling = 31;
  bool clip_mode = false;  // clip and recording encoders
  // Library worker threads; 0 = the logical processors, at most 4 (2 when
  // they cannot be told). Benchmarks and tests set it.
  int threads = 0;
};

// The encoder, not yet initialised (the first encode sets it up for the
// frame's size); "WelsCreateSVCEncoder failed" when the library makes none.
Result<std::unique_ptr<VideoEncoder>, std::string> openh264_encoder_make(const OpenH264Settings& settings);

// The session's software encoder for a bit rate, a frame rate and a QP
// ceiling; none when the library makes none.
std::unique_ptr<VideoEncoder> openh264_encoder_create(uint32_t bps, float fps, int32_t qp_ceiling);

}  // namespace hv::video
