// The session's media on its way to the local recording and the Open Door
// memory buffer: the tap for the member's own screen share, and a frame sink
// that hands each received picture to the buffer (while it runs) and to the
// recorder before passing it on. Both only try locks and never block.
#pragma once

#include <memory>

#include "desktop/session/ports/frame_sink.h"
#include "desktop/session/ports/recorder_tap.h"

namespace hv::session {

// Installed with session_set_recorder_tap while a recording with picture or
// reels runs: every encoded picture goes to recorder_offer_picture.
std::unique_ptr<RecorderTap> recorder_picture_tap();

// Wraps `inner` (which may be null: then pictures end here).
std::shared_ptr<FrameSink> recording_frame_sink(std::shared_ptr<FrameSink> inner);

}  // namespace hv::session
