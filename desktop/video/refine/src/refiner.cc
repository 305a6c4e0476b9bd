/*
 * Forwards calls to free functions that share the one state_, wrapping pixels and stride into a
 * view on the way. A picture goes through update_geometry and then track_damage; tiles_ready and
 * build_tiles work on what those two left in the state.
 */
#include "desktop/video/refine/refiner.h"

#include <algorithm>

#include "desktop/video/refine/src/refine_tiles.h"

namespace hv::video {

void TileRefiner::reset() { refine_reset(state_); }

void TileRefiner::snapshot(ByteSpan pixels, uint64_t stride, uint64_t width, uint64_t height) {
  refine_snapshot(state_, {pixels, stride}, width, height);
}

void TileRefiner::update_geometry(ByteSpan pixels, uint64_t stride, const RefineGeometry& geometry,
                                  bool snapshot_taken) {
  refine_update_geometry(state_, {pixels, stride}, geometry, snapshot_taken);
}

std::optional<DamageMap> TileRefiner::track_damage(uint32_t frame_id, bool key, Clock::TimePoint now) {
  return refine_track_damage(state_, frame_id, key, now);
}

bool TileRefiner::tiles_ready(Clock::TimePoint now) { return refine_any_tile_ready(state_, now); }

std::vector<Bytes> TileRefiner::build_tiles(Clock::TimePoint now, uint64_t budget, size_t max_len, ByteSpan pixels,
                                            uint64_t stride) {
  return refine_build_tiles(state_, now, budget, max_len, {pixels, stride});
}

uint64_t TileRefiner::pending_tiles() {
  // A 0 means no refinement since the last change, so tiles awaiting only their second copy are
  // not counted.
  return static_cast<uint64_t>(std::count(state_.tile_state.begin(), state_.tile_state.end(), 0));
}

}  // namespace hv::video
