/*
 * Compares the tile hashes of successive pictures to find which tiles changed and which may be
 * refined. For each picture refine_update_geometry fills `current`, then refine_track_damage
 * compares it with `previous`, writes the map and makes `current` the new `previous`. The
 * readiness queries give nothing until that has happened under the present grid. A changed grid or
 * a reset makes the next map full.
 */
#include "desktop/video/refine/src/refine_state.h"

#include <algorithm>
#include <numeric>

#include "desktop/video/refine/tile_ready.h"

namespace hv::video {

namespace {

// Skips 0 on wrapping, so 0 stays the mark of a state that has had no generation yet.
uint16_t next_generation(uint16_t g) { return g == 0xFFFF ? 1 : static_cast<uint16_t>(g + 1); }

size_t tile_count(const RefineGeometry& g) { return size_t{refine_columns(g)} * refine_rows(g); }

// Whether every per-tile record matches the picture being encoded.
bool tiles_tracked(const RefineState& s) {
  const size_t n = s.current.size();
  return s.frame_id && s.previous.size() == n && (!s.snapshot || s.snapshot->size() == n) &&
         s.tile_state.size() == n;
}

bool tile_ready(const RefineState& s, uint32_t i, Clock::TimePoint now) {
  const TileRefineState tile{s.current[i],
                             s.previous[i],
                             s.snapshot ? std::optional<uint64_t>((*s.snapshot)[i]) : std::nullopt,
                             s.tile_state[i],
                             s.changed_at[i],
                             s.sent_at[i]};
  return refine_tile_ready(tile, now);
}

}  // namespace

void refine_update_geometry(RefineState& s, BgraView frame, const RefineGeometry& g, bool use_snapshot) {
  if (use_snapshot && s.active && s.geometry == g && s.snapshot && s.snapshot->size() == tile_count(g)) {
    // The snapshot is used up here, which saves hashing the frame again; the next picture needs a
    // new one or is hashed itself.
    s.current = std::move(*s.snapshot);
    s.snapshot.reset();
    return;
  }
  if (!s.active || s.geometry != g) {
    s.geometry = g;
    s.active = true;
    s.generation = next_generation(s.generation);
    s.reset_pending = true;
    // Hashes of the old grid can't be compared by index with the new ones. Without a frame_id no
    // tile counts as ready until the next refine_track_damage.
    s.previous.clear();
    s.frame_id.reset();
  }
  s.current = refine_tile_hashes(frame, g);
  s.snapshot.reset();
}

void refine_snapshot(RefineState& s, BgraView frame, uint64_t width, uint64_t height) {
  const RefineGeometry& g = s.geometry;
  // Overflow-safe form of stride * height <= length.
  const bool holds = s.active && width >= g.x + g.src_w && height >= g.y + g.src_h &&
                     (height == 0 || frame.stride <= frame.pixels.size() / height);
  if (!holds) {
    s.snapshot.reset();
    return;
  }
  s.snapshot = refine_tile_hashes(frame, g);
}

std::optional<DamageMap> refine_track_damage(RefineState& s, uint32_t frame_id, bool keyframe, Clock::TimePoint now) {
  if (!s.active) return std::nullopt;
  const size_t n = s.current.size();
  // The size check also guards the indexing of `previous` in the loop below.
  const bool full = s.reset_pending || n != s.previous.size();
  if (full || keyframe) {
    s.changed_at.assign(n, now);
    s.tile_state.assign(n, 0);
    s.sent_at.assign(n, now);
  }
  DamageMap map{Bytes((n + 7) / 8, 0), s.generation, static_cast<uint16_t>(refine_columns(s.geometry)),
                static_cast<uint16_t>(refine_rows(s.geometry)), full};
  for (size_t i = 0; i < n; ++i) {
    if (!full && s.current[i] == s.previous[i]) continue;
    // Tile 10 is bit 2 of byte 1.
    map.bits[i / 8] |= static_cast<uint8_t>(1u << (i % 8));
    s.changed_at[i] = now;
    s.tile_state[i] = 0;
  }
  s.previous = s.current;
  s.frame_id = frame_id;
  s.reset_pending = false;
  return map;
}

bool refine_any_tile_ready(const RefineState& s, Clock::TimePoint now) {
  if (!tiles_tracked(s)) return false;
  for (uint32_t i = 0; i < s.current.size(); ++i) {
    if (tile_ready(s, i, now)) return true;
  }
  return false;
}

std::vector<uint32_t> refine_ready_tiles(const RefineState& s, Clock::TimePoint now) {
  if (!tiles_tracked(s)) return {};
  std::vector<uint32_t> ready;
  for (uint32_t i = 0; i < s.current.size(); ++i) {
    if (tile_ready(s, i, now)) ready.push_back(i);
  }
  // The sort is stable, so tiles with equal times keep the index order they were pushed in.
  std::stable_sort(ready.begin(), ready.end(), [&s](uint32_t a, uint32_t b) {
    const bool fresh_a = s.tile_state[a] == 0, fresh_b = s.tile_state[b] == 0;
    if (fresh_a != fresh_b) return fresh_a;
    return s.changed_at[a] > s.changed_at[b];
  });
  return ready;
}

void refine_reset(RefineState& s) {
  // Computed before the wipe, which sets the generation back to 0. The state is then inactive, so
  // the next refine_update_geometry advances it once more.
  const uint16_t generation = next_generation(s.generation);
  s = RefineState{};
  s.reset_pending = true;
  s.generation = generation;
}

}  // namespace hv::video
