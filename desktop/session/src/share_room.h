// The own screen share's part of the room state: the picture generation with
// the captured size of the previous picture sent, and what the viewers' views
// and widths ask of the picture (kept by the status report). Guarded by the
// room-state lock.
#pragma once

#include <cstdint>
#include <optional>

#include "desktop/session/media/screen_picture_send.h"

namespace hv::session {

struct ShareRoom {
  ShareGeneration generation;     // lives as long as the session
  std::optional<CropRect> view_crop;  // in captured pixels
  uint64_t width_limit = 0;       // 0 = none
};

}  // namespace hv::session
