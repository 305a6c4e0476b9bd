// The H.264 encoder interface of the shared screen and the factories that
// make its encoders: this library's software encoder implements it, the
// session drives it. An encoder belongs to one thread at a time ([encoder]
// for the session, the clip buffer's or the recorder's own thread).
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

// The result of one successful encode: an H.264 access unit in Annex B form,
// exactly as the encoder wrote it.
struct EncodedFrame {
  Bytes data;
  bool keyframe = false;  // an IDR picture
};

// A picture, nothing yet (skipped by rate control, or a hardware encoder
// delivers later), or an error text.
using EncodeResult = Result<std::optional<EncodedFrame>, std::string>;

class VideoEncoder {
 public:
  virtual ~VideoEncoder() = default;
  virtual std::string name() const = 0;
  // Encodes one frame; `keyframe` asks for an IDR picture. `timestamp_ms` is
  // the frame's capture time.
  virtual EncodeResult encode(const I420Frame& frame, bool keyframe, uint64_t timestamp_ms) = 0;
  virtual void set_rate(uint32_t bps, float fps) = 0;
  virtual bool is_hardware() const = 0;
  // The largest quantiser the encoder may use; returns the value in force
  // after the encoder's own limits (an encoder that has no ceiling ignores it).
  virtual int32_t set_qp_ceiling(int32_t qp) = 0;
};

// Makes an encoder for a bit rate, a frame rate and a quality preset; none
// when it cannot.
using EncoderFactory = std::function<std::unique_ptr<VideoEncoder>(uint32_t bps, float fps, uint8_t preset)>;

// Builds the software encoder directly for a bit rate, a frame rate and a
// QP ceiling; none when it cannot.
using SoftwareEncoderMaker = std::function<std::unique_ptr<VideoEncoder>(uint32_t bps, float fps, int32_t qp)>;

}  // namespace hv::video
