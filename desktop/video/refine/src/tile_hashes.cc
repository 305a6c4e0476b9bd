// The state struct is public only with static linking on; it is stable within 0.8.
#define XXH_STATIC_LINKING_ONLY
#include <xxhash.h>

#include <algorithm>
#include <vector>

#include "desktop/video/refine/refine_state.h"

namespace hv::video {

namespace {

struct Span {
  uint64_t begin = 0, end = 0;
};

// The source span of tile `i` along one axis: floor at the start, ceil at
// the end, at least one pixel, never past the area.
Span source_span(uint64_t i, uint64_t src, uint64_t dst) {
  const uint64_t begin = i * kRefineTile * src / dst;
  const uint64_t last = std::min<uint64_t>(dst, (i + 1) * kRefineTile);
  uint64_t end = (src * last + dst - 1) / dst;
  end = std::max(end, begin + 1);
  return {begin, std::min(end, src)};
}

}  // namespace

uint32_t refine_columns(const RefineGeometry& g) { return (g.dst_w + kRefineTile - 1) / kRefineTile; }
uint32_t refine_rows(const RefineGeometry& g) { return (g.dst_h + kRefineTile - 1) / kRefineTile; }

// XXH3 streamed row by row: one state per tile of a tile row, so each source
// row is read once, left to right.
std::vector<uint64_t> refine_tile_hashes(BgraView frame, const RefineGeometry& g) {
  const uint32_t columns = refine_columns(g), rows = refine_rows(g);
  std::vector<uint64_t> hashes(size_t{columns} * rows);
  if (hashes.empty()) return hashes;
  std::vector<Span> xs(columns);
  for (uint32_t c = 0; c < columns; ++c) {
    const Span s = source_span(c, g.src_w, g.dst_w);
    xs[c] = {(g.x + s.begin) * 4, (g.x + s.end) * 4};
  }
  std::vector<XXH3_state_t> states(columns);
  for (uint32_t r = 0; r < rows; ++r) {
    for (auto& st : states) XXH3_64bits_reset(&st);
    const Span ys = source_span(r, g.src_h, g.dst_h);
    for (uint64_t sy = g.y + ys.begin; sy < g.y + ys.end; ++sy) {
      const uint64_t row = sy * frame.stride;
      for (uint32_t c = 0; c < columns; ++c) {
        const uint64_t begin = row + xs[c].begin, end = row + xs[c].end;
        if (end > frame.pixels.size() || end < begin) continue;  // outside the buffer
        XXH3_64bits_update(&states[c], frame.pixels.data() + begin, end - begin);
      }
    }
    for (uint32_t c = 0; c < columns; ++c) hashes[size_t{r} * columns + c] = XXH3_64bits_digest(&states[c]);
  }
  return hashes;
}

}  // namespace hv::video
