/*
 * Rectangle arithmetic on half-open edges. `intersect` doesn't normalise its result, so callers
 * test `empty()`; `visible_parts` relies on this both to clip and to find overlaps. Scaling runs
 * in double and returns to int32 through `saturate`.
 */
#include "platform/screen/screen_rect.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace hv::video {

ScreenRect intersect(const ScreenRect& a, const ScreenRect& b) {
  return {std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
}

int32_t saturate(double v) {
  // Not-a-number fails both comparisons below, and casting it or an out-of-range double to int32
  // is undefined, so all three checks come before the cast.
  if (std::isnan(v)) return 0;
  if (v <= double(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
  if (v >= double(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
  return int32_t(v);
}

namespace {

}  // namespace

ScreenRect map_to_frame(const ScreenRect& rect, const ScreenRect& monitor, uint32_t frame_width,
                        uint32_t frame_height) {
  const double sx = double(frame_width) / double(monitor.width() < 2 ? 1 : monitor.width());
  const double sy = double(frame_height) / double(monitor.height() < 2 ? 1 : monitor.height());
  // Rounding outwards keeps partly touched frame pixels inside: with 1920 pixels scaled to 1280,
  // left 100 becomes 66 and right 101 becomes 68.
  return {saturate(std::floor((double(rect.left) - monitor.left) * sx)),
          saturate(std::floor((double(rect.top) - monitor.top) * sy)),
          saturate(std::ceil((double(rect.right) - monitor.left) * sx)),
          saturate(std::ceil((double(rect.bottom) - monitor.top) * sy))};
}

ScreenRect bounding(const std::optional<ScreenRect>& a, const ScreenRect& b) {
  if (!a) return b;
  return {std::min(a->left, b.left), std::min(a->top, b.top), std::max(a->right, b.right),
          std::max(a->bottom, b.bottom)};
}

std::vector<ScreenRect> visible_parts(const ScreenRect& rect, const std::vector<ScreenRect>& occluders,
                                      const ScreenRect& bounds) {
  const ScreenRect clipped = intersect(rect, bounds);
  if (clipped.empty()) return {};
  std::vector<ScreenRect> pieces{clipped}, next;
  for (const ScreenRect& occluder : occluders) {
    next.clear();
    for (const ScreenRect& piece : pieces) {
      if (piece.empty()) continue;
      const ScreenRect overlap = intersect(piece, occluder);
      if (overlap.empty()) {
        next.push_back(piece);
        continue;
      }
      // Bands above and below take the piece's full width, the sides only the overlap's height, so
      // no cuts overlap. Piece (0, 0, 100, 100) with overlap (20, 30, 60, 70) gives (0, 0, 100,
      // 30), (0, 70, 100, 100), (0, 30, 20, 70) and (60, 30, 100, 70).
      const ScreenRect cuts[] = {
          {piece.left, piece.top, piece.right, overlap.top},
          {piece.left, overlap.bottom, piece.right, piece.bottom},
          {piece.left, overlap.top, overlap.left, overlap.bottom},
          {overlap.right, overlap.top, piece.right, overlap.bottom},
      };
      for (const ScreenRect& cut : cuts)
        if (!cut.empty()) next.push_back(cut);
    }
    // Counted after each occluder, so a later one that would cover many pieces can't undo giving
    // up. The answer then includes covered areas too.
    if (next.size() > kMaxVisibleParts) return {clipped};
    pieces.swap(next);
    if (pieces.empty()) return pieces;
  }
  return pieces;
}

}  // namespace hv::video
