// Pictures of one RandR monitor of an X11 session: root grabs of the
// monitor's rectangle into one shared-memory image (segment 0600, removed
// once the server attached it). A pass has a picture only when the X
// DAMAGE extension reports a change inside the monitor, or the pointer
// moved or changed while it is shown (the first pass always has one); the
// pointer is drawn from its XFixes image. A change of the monitor's size
// makes a new image and drops that picture; a monitor that only moves keeps
// its image and has a picture of its new place. [capture]
#pragma once

#include <memory>
#include <string>

#include "base/result.h"
#include "platform/screen/capture_environment.h"
#include "platform/screen/frame_source.h"
#include "platform/screen/window_list.h"

namespace hv::platform {

inline constexpr const char* kNeedsX11Text = "screen capture needs an X11 session";

// Why this session can't capture: no X display, or a Wayland session (whose
// root grabs show black); empty when it can.
std::string x11_capture_unsupported();

class X11FrameSource final : public video::FrameSource {
 public:
  // The monitor whose RandR name atom is `monitor`, on `display` (none: $DISPLAY).
  static Result<std::unique_ptr<X11FrameSource>, std::string> open(int64_t monitor, const char* display = nullptr);
  ~X11FrameSource() override;

  Result<Next, std::string> next_frame(bool with_cursor) override;
  video::ScreenRect monitor_rect() override;

  struct State;

 private:
  explicit X11FrameSource(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// The capture environment of the program: this session's windows and
// monitors, the real clock and sleeps. The window list must outlive every
// capture started with it.
video::CaptureEnvironment x11_capture_environment(video::WindowList& windows);

}  // namespace hv::platform
