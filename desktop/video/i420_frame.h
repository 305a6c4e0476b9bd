// Pictures for the H.264 encoders: the I420 frame (full-size Y plane, then
// quarter-size U and V planes) and the conversion of a captured BGRA frame,
// scaled, into one. The conversion reuses the frame's planes from call to
// call, so an encoder loop allocates only when the size grows. [any]
#pragma once

#include <cstdint>

#include "base/bytes.h"

namespace hv::video {

struct I420Frame {
  uint32_t width = 0;   // even
  uint32_t height = 0;  // even
  Bytes planes;         // Y (width x height), then U and V (width/2 x height/2 each)

  uint8_t* y() { return planes.data(); }
  uint8_t* u() { return planes.data() + size_t{width} * height; }
  uint8_t* v() { return u() + size_t{width / 2} * (height / 2); }
  const uint8_t* y() const { return planes.data(); }
  const uint8_t* u() const { return planes.data() + size_t{width} * height; }
  const uint8_t* v() const { return u() + size_t{width / 2} * (height / 2); }
};

// A black frame: Y bytes 16, U and V bytes 128; the size is rounded down to
// even numbers.
I420Frame i420_black_frame(uint32_t width, uint32_t height);

// Scales the BGRA source (`pixels` starts at its first pixel; row y at y x
// stride) to target width x height, both rounded down to even numbers, and
// converts it into `out`, whose width and height are set to the converted
// size. The caller reads the size back: a target below 2 x 2 converts to an
// empty frame. False, with `out` left empty, when `pixels` is shorter than
// the source rows need or a size is out of range.
bool video_frame_convert(ByteSpan pixels, uint64_t width, uint64_t height, uint64_t stride,
                         uint64_t target_width, uint64_t target_height, I420Frame& out);

}  // namespace hv::video
