// The encoder factory the join hands to the session: for the quality mode
// "smooth" with the hardware encoder allowed it tries the hardware encoder
// first; otherwise, and when none comes, OpenH264 with the mode's
// quantiser ceiling (saver 36, auto 31, max 31, sharp 30, smooth 38). The
// factory keeps the "hw_encoder" setting of the join. [any]
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "desktop/video/video_encoder.h"

namespace hv::shell {

struct EncoderMakers {
  std::function<std::unique_ptr<video::VideoEncoder>(uint32_t bps, float fps)> hardware;
  video::SoftwareEncoderMaker software;
};
// The hardware maker of the video library and OpenH264.
EncoderMakers default_encoder_makers();

// The software encoder's ceiling for a mode index (31 for an unknown one).
uint32_t encoder_qp_ceiling(uint8_t mode);

// An encoder for the mode, or none (with a log line) when even the software
// encoder cannot be made: the session then counts an encode failure.
std::unique_ptr<video::VideoEncoder> encoder_factory(bool hw_encoder, uint32_t bps, float fps, uint8_t mode,
                                                     const EncoderMakers& makers);

video::EncoderFactory make_encoder_factory(bool hw_encoder, EncoderMakers makers = default_encoder_makers());

}  // namespace hv::shell
