// The software H.264 decoder for pictures that must be shown or composed as
// RGBA (the interface's frame sink with software decoding on, the recorder):
// OpenH264 on whole access units, BT.601 limited range to RGBA. Reads a
// peer's stream: a picture larger than a capture can be is refused, never
// allocated. One decoder belongs to one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/bytes.h"
#include "base/result.h"

namespace hv::video {

// The largest picture a peer may send: 4096 on a side, 8,294,400 pixels.
inline constexpr uint32_t kMaxDecodedSide = 4096;
inline constexpr uint64_t kMaxDecodedPixels = 8'294'400;

class H264Decoder {
 public:
  // "WelsCreateDecoder failed" or "openh264 decoder Initialize failed: " code.
  static Result<std::unique_ptr<H264Decoder>, std::string> make();
  ~H264Decoder();

  // Size of the last picture decoded; 0 before the first.
  uint32_t width() const { return width_; }
  uint32_t height() const { return height_; }

  struct Impl;

 private:
  explicit H264Decoder(std::unique_ptr<Impl> impl);
  friend Result<bool, std::string> h264_decode_rgba(H264Decoder& decoder, ByteSpan data, Bytes& rgba);

  std::unique_ptr<Impl> impl_;
  uint32_t width_ = 0;
  uint32_t height_ = 0;
};

// Decodes one access unit. True when it completed a picture: the decoder's
// size is updated and `rgba` holds exactly width x height x 4 bytes, rows top
// to bottom, alpha 255. False when the decoder has no picture yet; `rgba` and
// the size stay. The decoder's error otherwise (the caller drops the picture
// and goes on with the next one).
Result<bool, std::string> h264_decode_rgba(H264Decoder& decoder, ByteSpan data, Bytes& rgba);

}  // namespace hv::video
