/*
 * Chooses the H.264 encoder for a stream: hardware only in mode 4 with hardware encoding on,
 * otherwise software with a quantizer ceiling picked by mode. The makers are plain functions
 * passed in, and make_encoder_factory binds them to the hardware setting.
 */
#include "desktop/shell/encoder_factory.h"

#include "base/log.h"
#include "desktop/video/mf_h264_encoder.h"
#include "desktop/video/openh264_encoder.h"

namespace hv::shell {
namespace {
constexpr uint8_t kSmooth = 4;
constexpr uint32_t kCeilings[] = {36, 31, 31, 30, 38};
}  // namespace

EncoderMakers default_encoder_makers() { return {video::mf_h264_encoder_new, video::openh264_encoder_create}; }

// Modes past the end of the table share the entry of mode 1: mode 4 gives 38, mode 7 gives 31.
uint32_t encoder_qp_ceiling(uint8_t mode) { return mode < std::size(kCeilings) ? kCeilings[mode] : kCeilings[1]; }

std::unique_ptr<video::VideoEncoder> encoder_factory(bool hw_encoder, uint32_t bps, float fps, uint8_t mode,
                                                     const EncoderMakers& makers) {
  uint32_t ceiling = encoder_qp_ceiling(mode);
  if (mode == kSmooth && hw_encoder && makers.hardware) {
    // A null result is no error here; the software encoder takes over.
    if (auto hw = makers.hardware(bps, fps)) return hw;
  }
  std::unique_ptr<video::VideoEncoder> sw = makers.software ? makers.software(bps, fps, ceiling) : nullptr;
  // The caller then receives null.
  if (!sw) log_error("HalvernSession::encoder", "encoder: the software H.264 encoder could not be made");
  return sw;
}

video::EncoderFactory make_encoder_factory(bool hw_encoder, EncoderMakers makers) {
  auto shared = std::make_shared<const EncoderMakers>(std::move(makers));
  return [hw_encoder, shared](uint32_t bps, float fps, uint8_t mode) {
    return encoder_factory(hw_encoder, bps, fps, mode, *shared);
  };
}

}  // namespace hv::shell
