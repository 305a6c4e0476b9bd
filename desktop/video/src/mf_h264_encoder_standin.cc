/*
 * Returns null whatever the arguments, so callers must handle having no encoder.
 */
#include "desktop/video/mf_h264_encoder.h"

namespace hv::video {

std::unique_ptr<VideoEncoder> mf_h264_encoder_new(uint32_t, float) { return nullptr; }

}  // namespace hv::video
