// The H.264 encoder interface of the shared screen and the factories that
// make its encoders: this library's software encoder implements it, the
// session drives it. [encoder]
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/bytes.h"
#include "base/result.h"
#include "desktop/video/i420_frame.h"

namespace hv::video {

// One encoded picture: an H.264 access unit in Annex B form.
struct EncodedPicture {
  Bytes bytes;
  bool key = false;
};

// A picture, nothing yet (a hardware encoder may deliver later), or an error text.
using EncodeResult = Result<std::optional<EncodedPicture>, std::string>;

class VideoEncoder {
 public:
  virtual ~VideoEncoder() = default;
  virtual std::string name() const = 0;
  // Encodes one frame; `key` asks for a key picture. `timestamp_ms` is the
  // frame's capture time.
  virtual EncodeResult encode(const I420Frame& frame, bool key, uint64_t timestamp_ms) = 0;
  virtual void set_rate(uint32_t bps, float fps) = 0;
  virtual bool is_hardware() const = 0;
  // The largest quantiser the encoder may use; the encoder clamps it.
  virtual void set_qp_ceiling(uint32_t qp) = 0;
};

// Makes an encoder for a bit rate, a frame rate and a quality preset; none
// when it cannot.
using EncoderFactory = std::function<std::unique_ptr<VideoEncoder>(uint32_t bps, float fps, uint8_t preset)>;

// Builds the software encoder directly for a bit rate, a frame rate and a
// QP ceiling; none when it cannot.
using SoftwareEncoderMaker = std::function<std::unique_ptr<VideoEncoder>(uint32_t bps, float fps, uint32_t qp)>;

}  // namespace hv::video
