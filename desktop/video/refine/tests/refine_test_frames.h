// Small BGRA frames for the refinement tests.
#pragma once

#include <cstdint>

#include "base/bytes.h"
#include "desktop/video/refine/src/refine_state.h"

namespace hv::video {

struct TestFrame {
  uint32_t width = 0, height = 0;
  Bytes pixels;
  BgraView view() const { return {pixels, uint64_t{width} * 4}; }
  uint8_t* at(uint32_t x, uint32_t y) { return &pixels[(size_t{y} * width + x) * 4]; }
};

// Every pixel a different, repeatable colour: compresses badly, like text.
inline TestFrame noise_frame(uint32_t width, uint32_t height, uint32_t seed = 1) {
  TestFrame f{width, height, Bytes(size_t{width} * height * 4)};
  uint32_t v = seed * 2654435761u + 1;
  for (auto& b : f.pixels) {
    v ^= v << 13;
    v ^= v >> 17;
    v ^= v << 5;
    b = static_cast<uint8_t>(v);
  }
  return f;
}

inline RefineGeometry whole(uint32_t width, uint32_t height) { return {0, 0, width, height, width, height}; }

}  // namespace hv::video
