// XXH3's stripe accumulator, taken inline from the header.
#define XXH_INLINE_ALL
#include <xxhash.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "desktop/video/refine/src/refine_state.h"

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

// Each tile keeps XXH3's eight accumulators and takes its rows' bytes from
// the frame in place, 64 bytes a stripe, a short end of a row zero-padded
// to one stripe; every 16 stripes are scrambled and the digest merges the
// accumulators with the tile's length, as XXH3 does for long inputs. Each
// source row is read once, left to right, with nothing copied on the way.
namespace {

constexpr size_t kStripesPerBlock = (sizeof(XXH3_kSecret) - XXH_STRIPE_LEN) / XXH_SECRET_CONSUME_RATE;

struct TileAccumulator {
  XXH_ALIGN(XXH_ACC_ALIGN) xxh_u64 acc[XXH_ACC_NB] = XXH3_INIT_ACC;
  size_t stripes = 0;
  uint64_t length = 0;

  void stripe(const uint8_t* in) {
    XXH3_accumulate_512(acc, in, XXH3_kSecret + stripes * XXH_SECRET_CONSUME_RATE);
    if (++stripes == kStripesPerBlock) {
      XXH3_scrambleAcc(acc, XXH3_kSecret + sizeof(XXH3_kSecret) - XXH_STRIPE_LEN);
      stripes = 0;
    }
  }
  void take(const uint8_t* in, size_t len) {
    length += len;
    for (; len >= XXH_STRIPE_LEN; in += XXH_STRIPE_LEN, len -= XXH_STRIPE_LEN) stripe(in);
    if (len != 0) {
      XXH_ALIGN(XXH_ACC_ALIGN) uint8_t last[XXH_STRIPE_LEN] = {};
      std::memcpy(last, in, len);
      stripe(last);
    }
  }
  uint64_t digest() const {
    return XXH3_mergeAccs(acc, XXH3_kSecret + XXH_SECRET_MERGEACCS_START, length * XXH_PRIME64_1);
  }
};

}  // namespace

std::vector<uint64_t> refine_tile_hashes(BgraView frame, const RefineGeometry& g) {
  const uint32_t columns = refine_columns(g), rows = refine_rows(g);
  std::vector<uint64_t> hashes(size_t{columns} * rows);
  if (hashes.empty()) return hashes;
  std::vector<Span> xs(columns);
  for (uint32_t c = 0; c < columns; ++c) {
    const Span s = source_span(c, g.src_w, g.dst_w);
    xs[c] = {(g.x + s.begin) * 4, (g.x + s.end) * 4};
  }
  std::vector<TileAccumulator> tiles(columns);
  for (uint32_t r = 0; r < rows; ++r) {
    std::fill(tiles.begin(), tiles.end(), TileAccumulator{});
    const Span ys = source_span(r, g.src_h, g.dst_h);
    for (uint64_t sy = g.y + ys.begin; sy < g.y + ys.end; ++sy) {
      const uint64_t row = sy * frame.stride;
      for (uint32_t c = 0; c < columns; ++c) {
        const uint64_t begin = row + xs[c].begin, end = row + xs[c].end;
        if (end > frame.pixels.size() || end < begin) continue;  // outside the buffer
        tiles[c].take(frame.pixels.data() + begin, end - begin);
      }
    }
    for (uint32_t c = 0; c < columns; ++c) hashes[size_t{r} * columns + c] = tiles[c].digest();
  }
  return hashes;
}

}  // namespace hv::video
