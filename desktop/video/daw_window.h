// Whether a music host (DAW) window sits on a shared monitor, and where, for
// the screen-share announcement's "daw" field. Pure functions. [any]
#pragma once

#include <optional>
#include <span>
#include <string>

#include "desktop/video/share_targets.h"

namespace hv::video {

// Whether the window's whole title ("app") or its shortened title ("name")
// names one of the well-known music hosts (case-sensitive).
bool is_daw_window(const CaptureSource& window);

// The rectangle of the largest DAW window whose centre lies in `area` (the
// last listed among equal sizes), as "left,top,width,height" fractions of the
// area with four decimals ("0.2500,0.0000,0.5000,1.0000"); none when no DAW
// window is centred there.
std::optional<std::string> daw_window_in_area(const CaptureSource& area, std::span<const CaptureSource> windows);

}  // namespace hv::video
