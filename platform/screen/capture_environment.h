// What a screen capture needs of the machine: whether it can capture, its
// windows and monitors, a frame source per monitor, a clock and sleeps, and
// the areas no picture may show. The platform's window system fills it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/result.h"
#include "platform/screen/frame_source.h"
#include "platform/screen/screen_rect.h"
#include "platform/screen/window_list.h"

namespace hv::video {

// What a capture needs of the machine; all must outlive the capture.
struct CaptureEnvironment {
  // Why this machine can't capture, or empty when it can.
  std::function<std::string()> unsupported;
  WindowList* windows = nullptr;
  std::function<Result<std::unique_ptr<FrameSource>, std::string>(int64_t monitor)> open_source;
  const Clock* clock = nullptr;
  // Waits out the rest of a pass.
  std::function<void(Clock::Duration)> sleep;
  // Desktop rectangles no picture may show (the program's content-protected
  // windows: X11 can't leave a window out of a grab), asked every pass and
  // painted opaque black before anything else. May be empty.
  std::function<std::vector<ScreenRect>()> hidden_areas;
};

}  // namespace hv::video
