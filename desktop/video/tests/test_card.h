// A screen-like test picture: a light desktop, a dark title bar, coloured
// panels with sharp edges and rows of thin "text" strokes, with one panel
// moved by the frame number so that pictures differ.
#pragma once

#include <cstdint>

#include "desktop/video/i420_frame.h"

namespace hv::video {

inline I420Frame test_card(uint32_t width, uint32_t height, uint32_t frame) {
  I420Frame f = i420_black_frame(width, height);
  auto fill = [&](uint32_t x0, uint32_t y0, uint32_t w, uint32_t h, uint8_t y, uint8_t u, uint8_t v) {
    for (uint32_t row = y0; row < y0 + h && row < height; ++row) {
      for (uint32_t col = x0; col < x0 + w && col < width; ++col) {
        f.y()[size_t{row} * width + col] = y;
        f.u()[(row / 2) * f.chroma_width() + col / 2] = u;
        f.v()[(row / 2) * f.chroma_width() + col / 2] = v;
      }
    }
  };
  fill(0, 0, width, height, 200, 128, 128);
  fill(0, 0, width, 24, 40, 140, 120);
  fill(16 + frame * 6, 40, width / 3, height / 3, 90, 200, 100);
  fill(width / 2, height / 2, width / 3, height / 4, 150, 60, 190);
  for (uint32_t row = 48; row + 2 < height; row += 12) {
    for (uint32_t col = 8; col < width / 2; col += 5) fill(col, row + height / 2 - 48, 2, 7, 30, 128, 128);
  }
  return f;
}

}  // namespace hv::video
