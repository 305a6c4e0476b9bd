// The changed-tile map of one shared screen picture: one bit per 64 x 64
// tile, least significant bit first, with the grid and the generation of
// the refinement state that made it. Plain data.
#pragma once

#include <cstdint>

#include "base/bytes.h"

namespace hv::video {

struct DamageMap {
  Bytes bits;  // ceil(columns * rows / 8) bytes; bit i set when tile i changed
  uint16_t generation = 0;
  uint16_t columns = 0;
  uint16_t rows = 0;
  bool full = false;  // every tile counts as changed (new grid or reset)
  bool operator==(const DamageMap&) const = default;
};

}  // namespace hv::video
