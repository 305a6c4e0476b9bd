// Where the OpenH264 encoder object comes from: the library itself, or a
// stand-in that a test hands in to see the settings and the order of the
// calls. Only this library's sources and tests include it.
#pragma once

#include <wels/codec_api.h>

#include <functional>

#include "desktop/video/openh264_encoder.h"

namespace hv::video {

struct OpenH264Library {
  std::function<ISVCEncoder*()> create;  // null when it fails
  std::function<void(ISVCEncoder*)> destroy;
};

// WelsCreateSVCEncoder and WelsDestroySVCEncoder.
OpenH264Library openh264_library();

Result<std::unique_ptr<VideoEncoder>, std::string> openh264_encoder_make(const OpenH264Settings& settings,
                                                                         OpenH264Library library);

// The largest quantiser the encoder takes: 20..44.
int32_t openh264_qp_clamp(int32_t qp);

}  // namespace hv::video
