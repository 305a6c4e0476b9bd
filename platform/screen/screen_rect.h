// Rectangles of the desktop and of captured frames: left, top, right,
// bottom, right and bottom exclusive; empty when left >= right or
// top >= bottom. visible_parts cuts the pieces of a rectangle that no
// occluder covers. Pure. [any]
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace hv::video {

struct ScreenRect {
  int32_t left = 0, top = 0, right = 0, bottom = 0;
  bool empty() const { return left >= right || top >= bottom; }
  int64_t width() const { return int64_t(right) - left; }
  int64_t height() const { return int64_t(bottom) - top; }
  bool operator==(const ScreenRect&) const = default;
};

// The common part of two rectangles (possibly empty).
ScreenRect intersect(const ScreenRect& a, const ScreenRect& b);
// A pixel coordinate saturated to 32 bits; not-a-number gives 0.
int32_t saturate(double v);
// The smallest rectangle holding both; an empty `a` gives `b`.
ScreenRect bounding(const std::optional<ScreenRect>& a, const ScreenRect& b);

// `rect` in desktop pixels mapped onto a `frame_width` x `frame_height`
// picture of `monitor`: scaled per axis (a monitor side below 2 counts as 1),
// left and top rounded down, right and bottom up, saturating at the int32
// range; not clipped to the frame.
ScreenRect map_to_frame(const ScreenRect& rect, const ScreenRect& monitor, uint32_t frame_width,
                        uint32_t frame_height);

// Above this many pieces the subtraction gives up and answers the whole
// clipped rectangle.
inline constexpr size_t kMaxVisibleParts = 256;

// The pieces of `rect`, clipped to `bounds`, that none of `occluders`
// covers, cut in order (band above, band below, left part, right part of
// each overlap); pieces never overlap.
std::vector<ScreenRect> visible_parts(const ScreenRect& rect, const std::vector<ScreenRect>& occluders,
                                      const ScreenRect& bounds);

}  // namespace hv::video
