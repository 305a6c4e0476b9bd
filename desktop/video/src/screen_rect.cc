/*
 * Rectangle arithmetic for working out which parts of a window can be seen. Right and bottom edges
 * lie just outside the rectangle, and results may be empty, so callers test empty() before using
 * them.
 */
#include "desktop/video/screen_rect.h"

#include <algorithm>

namespace hv::video {

// Rectangles that don't meet give an inverted result: spans 0..10 and 20..30 yield left 20 and
// right 10.
ScreenRect intersect(const ScreenRect& a, const ScreenRect& b) {
  return {std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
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
      // The strips above and below take the piece's full width, the side strips only the overlap's
      // height, so the cuts never overlap. Removing 40..60 both ways from a 100x100 piece leaves
      // two strips of 100x40 and two of 40x20.
      const ScreenRect cuts[] = {
          {piece.left, piece.top, piece.right, overlap.top},
          {piece.left, overlap.bottom, piece.right, piece.bottom},
          {piece.left, overlap.top, overlap.left, overlap.bottom},
          {overlap.right, overlap.top, piece.right, overlap.bottom},
      };
      for (const ScreenRect& cut : cuts)
        if (!cut.empty()) next.push_back(cut);
    }
    // Each occluder can turn one piece into four. Past the limit the split is given up and the
    // whole clipped rectangle returned, covered parts included.
    if (next.size() > kMaxVisibleParts) return {clipped};
    pieces.swap(next);
    if (pieces.empty()) return pieces;
  }
  return pieces;
}

}  // namespace hv::video
