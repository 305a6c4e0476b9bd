// The I420 picture that every H.264 encoder takes: a full-size Y plane, then
// U and V planes of ceil(width/2) x ceil(height/2), no row padding, 8-bit
// BT.601 limited range. Owned by whoever made it. [any]
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/bytes.h"

namespace hv::video {

struct I420Frame {
  uint32_t width = 0;
  uint32_t height = 0;
  Bytes planes;  // Y, then U, then V

  size_t chroma_width() const { return (size_t{width} + 1) / 2; }
  size_t chroma_height() const { return (size_t{height} + 1) / 2; }
  size_t luma_len() const { return size_t{width} * height; }
  size_t chroma_len() const { return chroma_width() * chroma_height(); }
  size_t byte_len() const { return luma_len() + 2 * chroma_len(); }

  uint8_t* y() { return planes.data(); }
  uint8_t* u() { return planes.data() + luma_len(); }
  uint8_t* v() { return u() + chroma_len(); }
  const uint8_t* y() const { return planes.data(); }
  const uint8_t* u() const { return planes.data() + luma_len(); }
  const uint8_t* v() const { return u() + chroma_len(); }
};

// A frame of exactly that size with every luma byte 16 and every chroma byte 128.
I420Frame i420_black_frame(uint32_t width, uint32_t height);

}  // namespace hv::video
