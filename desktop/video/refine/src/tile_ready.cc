#include "desktop/video/refine/tile_ready.h"

#include <chrono>

namespace hv::video {

using namespace std::chrono_literals;

bool refine_tile_ready(const TileRefineState& tile, Clock::TimePoint now) {
  if (tile.hash != tile.sent_hash) return false;
  if (tile.sent_hash2 && *tile.sent_hash2 != tile.hash) return false;
  // A clock before the stamp counts as no time passed.
  const auto since = [now](Clock::TimePoint t) { return now > t ? now - t : Clock::Duration::zero(); };
  switch (tile.refinements) {
    case 0: return since(tile.changed_at) >= 150ms;
    case 1: return since(tile.refined_at) >= 2500ms;
    default: return false;
  }
}

}  // namespace hv::video
