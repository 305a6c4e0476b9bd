/*
 * Chooses one crop of the frame that holds the regions all viewers need, or nullopt when cropping
 * is impossible or gains too little. The needs are fractions of the frame; their union is scaled
 * to pixels, widened by a margin and snapped outwards to multiples of 16. The current crop, or its
 * size at a new place, is kept while it is close enough, so small movements do not change the
 * result.
 */
#include "desktop/video/view_crop_region.h"

#include <algorithm>
#include <cmath>

namespace hv::video {

std::string to_string(const Crop& c) {
  return "Crop { x: " + std::to_string(c.x) + ", y: " + std::to_string(c.y) + ", w: " + std::to_string(c.w) +
         ", h: " + std::to_string(c.h) + " }";
}

namespace {

// Truncates toward zero; negative values and NaN give 0.
uint64_t to_size(double v) { return v > 0 ? static_cast<uint64_t>(v) : 0; }

// 100 snaps down to 96 and up to 112.
uint64_t snap_down(double v) { return 16 * to_size(std::floor(v / 16)); }
uint64_t snap_up(double v) { return 16 * to_size(std::ceil(v / 16)); }

struct Rect {
  uint64_t x0, y0, x1, y1;  // half-open
};

bool inside(const Rect& u, uint64_t x, uint64_t y, uint64_t w, uint64_t h) {
  return u.x0 >= x && u.y0 >= y && u.x1 <= x + w && u.y1 <= y + h;
}

}  // namespace

std::optional<Crop> view_crop_region(uint64_t width, uint64_t height, std::span<const ViewNeed> needs,
                                     const std::optional<Crop>& current) {
  if (width < 64 || height < 64 || needs.empty()) return std::nullopt;
  // Starts inside out, so the first need sets all four edges.
  double lo_x = 1, lo_y = 1, hi_x = 0, hi_y = 0;
  for (const ViewNeed& n : needs) {
    // A single need without a usable region rules out cropping for everyone.
    if (!n.has_region || !std::isfinite(n.x) || !std::isfinite(n.y) || !std::isfinite(n.w) || !(n.w > 0) ||
        !std::isfinite(n.h) || !(n.h > 0)) {
      return std::nullopt;
    }
    lo_x = std::min(lo_x, std::clamp(n.x, 0.0, 1.0));
    lo_y = std::min(lo_y, std::clamp(n.y, 0.0, 1.0));
    hi_x = std::max(hi_x, std::clamp(n.x + n.w, 0.0, 1.0));
    hi_y = std::max(hi_y, std::clamp(n.y + n.h, 0.0, 1.0));
  }
  // A need wholly outside the frame clamps to no extent, for example x = 1.2 to 1..1.
  if (!(hi_x > lo_x) || !(hi_y > lo_y)) return std::nullopt;

  const double W = double(width), H = double(height);
  const double rx = lo_x * W, ry = lo_y * H;
  const uint64_t uw = to_size(std::ceil((hi_x - lo_x) * W));
  const uint64_t uh = to_size(std::ceil((hi_y - lo_y) * H));
  // A width of 1920 gives 115.2 pixels; below 800 the minimum of 48 applies.
  const double mx = std::max(0.06 * W, 48.0), my = std::max(0.06 * H, 48.0);

  // A need from 0.25 to 0.5 of a width of 1920 spans 480 to 960; with the margin 364.8 to 1075.2,
  // snapped 352 to 1088.
  const uint64_t x0 = snap_down(std::max(rx - mx, 0.0));
  const uint64_t y0 = snap_down(std::max(ry - my, 0.0));
  const uint64_t x1 = snap_up(std::min(hi_x * W + mx, W));
  const uint64_t y1 = snap_up(std::min(hi_y * H + my, H));
  // Snapping up can pass the frame's edge: 1080 becomes 1088.
  const uint64_t right = std::min(width, x1), bottom = std::min(height, y1);
  if (right < x0 + 64) return std::nullopt;
  if (bottom < y0 + 64) return std::nullopt;
  const uint64_t w = (right - x0) & ~uint64_t{1};
  const uint64_t h = (bottom - y0) & ~uint64_t{1};
  if (double(w) * double(h) >= 0.8 * W * H) return std::nullopt;

  if (current) {
    const Crop& c = *current;
    const Rect u{to_size(std::floor(rx)), to_size(std::floor(ry)), to_size(std::floor(rx)) + uw,
                 to_size(std::floor(ry)) + uh};
    const double dw = std::abs(double(c.w) - double(w)), dh = std::abs(double(c.h) - double(h));
    if (dw <= 0.12 * double(w) && dh <= 0.12 * double(h)) {
      // The current crop only has to hold the bare union, without the margin.
      if (c.x + c.w <= width && c.y + c.h <= height && inside(u, c.x, c.y, c.w, c.h)) return c;
      // Otherwise the old size moves to the new origin, pulled back where it would leave the
      // frame.
      const uint64_t nx = std::min(width > c.w ? width - c.w : 0, x0);
      const uint64_t ny = std::min(height > c.h ? height - c.h : 0, y0);
      if (inside(u, nx, ny, c.w, c.h)) return Crop{nx, ny, c.w, c.h};
    }
  }
  return Crop{x0, y0, w, h};
}

}  // namespace hv::video
