// An independent H.264 decoder for tests: libavcodec's, on whole Annex B
// access units, giving the decoded I420 planes without row padding.
#pragma once

#include <memory>
#include <optional>

#include "base/bytes.h"
#include "desktop/video/i420_frame.h"

namespace hv::testing {

class AvH264Decoder {
 public:
  AvH264Decoder();
  ~AvH264Decoder();
  // The picture the access unit completes; none on an error or when the
  // decoder holds it back.
  std::optional<video::I420Frame> decode(ByteSpan access_unit);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Peak signal-to-noise ratio in dB of two equally long byte runs; 99 when equal.
double psnr(ByteSpan a, ByteSpan b);

}  // namespace hv::testing
