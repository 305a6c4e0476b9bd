// The own screen share's part of the room state: the picture generation with
// the captured size of the previous picture sent. Guarded by the room-state
// lock.
#pragma once

#include "desktop/session/media/screen_picture_send.h"

namespace hv::session {

struct ShareRoom {
  ShareGeneration generation;  // lives as long as the session
};

}  // namespace hv::session
