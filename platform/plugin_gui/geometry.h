// The editor kit's small value types: a rectangle in layout space, a colour
// with alpha and a text alignment. Plain values, usable on [any] thread.
#pragma once

#include <cstdint>

namespace hv::gui {

struct Rect {
  float left = 0, top = 0, right = 0, bottom = 0;

  float width() const { return right - left; }
  float height() const { return bottom - top; }
  float mid_x() const { return (left + right) / 2; }
  float mid_y() const { return (top + bottom) / 2; }
  bool empty() const { return !(right > left && bottom > top); }
  // Left and top edges inside, right and bottom outside.
  bool contains(float x, float y) const { return x >= left && x < right && y >= top && y < bottom; }
  bool operator==(const Rect&) const = default;
};

// 8-bit channels, straight (not premultiplied) alpha; alpha 255 is opaque.
struct Color {
  uint8_t r = 0, g = 0, b = 0, a = 255;
  bool operator==(const Color&) const = default;
};

enum class Align : uint8_t { kLeft, kCenter, kRight };

}  // namespace hv::gui
