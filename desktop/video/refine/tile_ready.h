// The readiness rule of one tile for lossless refinement: still since its
// last change for 150 ms, then once more 2.5 s after the first copy, then
// never until it changes again. Pure.
#pragma once

#include <cstdint>
#include <optional>

#include "base/clock.h"

namespace hv::video {

struct TileRefineState {
  uint64_t hash = 0;                   // content of the picture being encoded
  uint64_t sent_hash = 0;              // content of the last tracked picture
  std::optional<uint64_t> sent_hash2;  // content of the latest capture, when hashed
  uint8_t refinements = 0;             // since the tile last changed: 0, 1 or 2
  Clock::TimePoint changed_at{};
  Clock::TimePoint refined_at{};  // of the latest refinement
};

bool refine_tile_ready(const TileRefineState& tile, Clock::TimePoint now);

}  // namespace hv::video
