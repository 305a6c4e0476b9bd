// The member's own screen share on its way to the local recording: the
// tap that hands each encoded picture to the recorder (which only tries its
// lock and never blocks). Received pictures reach the recorder through the
// interface's frame sink.
#pragma once

#include <memory>

#include "desktop/session/ports/recorder_tap.h"

namespace hv::session {

// Installed with session_set_recorder_tap while a recording with picture or
// reels runs: every encoded picture goes to recorder_offer_picture.
std::unique_ptr<RecorderTap> recorder_picture_tap();

}  // namespace hv::session
