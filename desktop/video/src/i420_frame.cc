/*
 * Builds a black limited-range frame: everything is set to neutral chroma 128, then the leading
 * luma part to 16.
 */
#include "desktop/video/i420_frame.h"

#include <algorithm>

namespace hv::video {

I420Frame i420_black_frame(uint32_t width, uint32_t height) {
  I420Frame f{width, height, {}};
  f.planes.assign(f.byte_len(), uint8_t{128});
  std::fill_n(f.planes.begin(), f.luma_len(), uint8_t{16});
  return f;
}

}  // namespace hv::video
