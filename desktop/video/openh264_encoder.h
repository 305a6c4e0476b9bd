// The software H.264 encoder of the shared screen, on OpenH264: screen
// content, bit-rate control, a QP ceiling of 20..44. Rebuilds its encoder
// when the picture size changes (the next picture is then a key picture).
// [encoder] thread only.
#pragma once

#include <memory>

#include "desktop/video/video_encoder.h"

namespace hv::video {

inline constexpr const char* kSoftwareEncoderName = "OpenH264 (software)";

// The software encoder for a bit rate, a frame rate and a QP ceiling; none
// when OpenH264 cannot make an encoder instance.
std::unique_ptr<VideoEncoder> openh264_encoder_create(uint32_t bps, float fps, uint32_t qp_ceiling);

}  // namespace hv::video
