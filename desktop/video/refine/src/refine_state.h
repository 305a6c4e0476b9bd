// The host-side bookkeeping of lossless refinement for one screen share: a
// grid of 64 x 64 tiles over the encoded picture, a hash of each tile's
// source pixels, the damage map of each tracked picture, and which tiles
// have been still long enough to be sent as lossless pieces.
// Owned by the share's encoder thread [encoder]; no locks, nothing fails.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "base/bytes.h"
#include "base/clock.h"
#include "desktop/video/refine/damage_map.h"

namespace hv::video {

inline constexpr uint32_t kRefineTile = 64;

// The encoded area of the captured frame (capture pixels) and its encoded size.
struct RefineGeometry {
  uint64_t x = 0, y = 0;
  uint64_t src_w = 0, src_h = 0;
  uint32_t dst_w = 0, dst_h = 0;
  bool operator==(const RefineGeometry&) const = default;
};

uint32_t refine_columns(const RefineGeometry& g);
uint32_t refine_rows(const RefineGeometry& g);

// One captured frame: BGRA, 4 bytes a pixel, `stride` bytes a row.
struct BgraView {
  ByteSpan pixels;
  uint64_t stride = 0;
};

struct RefineState {
  bool active = false;
  RefineGeometry geometry;
  std::vector<uint64_t> current;   // tile hashes of the picture being encoded
  std::vector<uint64_t> previous;  // tile hashes of the last tracked picture
  std::vector<Clock::TimePoint> changed_at;
  std::vector<uint8_t> tile_state;  // 0 not refined since its change, 1 once, 2 twice
  std::vector<Clock::TimePoint> sent_at;
  std::optional<std::vector<uint64_t>> snapshot;  // hashes of the latest capture
  std::optional<uint32_t> frame_id;
  uint64_t tiles_sent = 0;
  uint64_t bytes_sent = 0;
  uint16_t generation = 0;  // never 0 once set
  bool reset_pending = false;
};

// The hash of every tile of `frame` under `g`, in tile index order. Rows
// outside the buffer are skipped.
std::vector<uint64_t> refine_tile_hashes(BgraView frame, const RefineGeometry& g);

// Makes `current` this picture's tile hashes; takes the snapshot's instead
// when `use_snapshot` and it was taken under the same geometry. A new
// geometry starts a new generation and a full damage map.
void refine_update_geometry(RefineState& s, BgraView frame, const RefineGeometry& g, bool use_snapshot);

// Hashes a captured frame into the snapshot, or empties it when the state
// has no geometry or the frame does not hold the encoded area.
void refine_snapshot(RefineState& s, BgraView frame, uint64_t width, uint64_t height);

// The damage map of the picture just encoded from `current`; none while
// inactive. A keyframe restarts every tile's stillness without marking it.
std::optional<DamageMap> refine_track_damage(RefineState& s, uint32_t frame_id, bool keyframe, Clock::TimePoint now);

// Tiles ready to be refined: unrefined ones first, most recently changed
// first, then by index.
std::vector<uint32_t> refine_ready_tiles(const RefineState& s, Clock::TimePoint now);
// Whether refine_ready_tiles would name any tile; stops at the first.
bool refine_any_tile_ready(const RefineState& s, Clock::TimePoint now);

// Forgets every tile and starts a new generation (0xFFFF wraps to 1).
void refine_reset(RefineState& s);

}  // namespace hv::video
