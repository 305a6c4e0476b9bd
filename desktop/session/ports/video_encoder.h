// The H.264 encoder of the shared screen and the factory that makes it (the
// screen and video subsystem and the shell implement them). [encoder]
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace hv::session {

class VideoEncoder {
 public:
  virtual ~VideoEncoder() = default;
  virtual std::string name() const = 0;
  virtual void set_rate(uint32_t bps, float fps) = 0;
  virtual bool is_hardware() const = 0;
  virtual void set_qp_ceiling(uint32_t qp) = 0;
};

// Makes an encoder for a bit rate, a frame rate and a quality preset.
using EncoderFactory = std::function<std::unique_ptr<VideoEncoder>(uint32_t bps, float fps, uint8_t preset)>;

}  // namespace hv::session
