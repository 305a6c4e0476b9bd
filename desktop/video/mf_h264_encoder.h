// The hardware H.264 encoder's maker. Stand-in until the video encoding work
// builds it (VA-API on Linux): no hardware encoder is ever made, so the
// encoder factory always falls back to OpenH264.
#pragma once

#include <cstdint>
#include <memory>

#include "desktop/video/video_encoder.h"

namespace hv::video {

// A hardware encoder for a bit rate and a frame rate, or none.
std::unique_ptr<VideoEncoder> mf_h264_encoder_new(uint32_t bps, float fps);

}  // namespace hv::video
