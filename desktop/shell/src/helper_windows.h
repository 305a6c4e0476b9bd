// The helper windows beside the main window: the border ("control-edge")
// and stop banner ("control-banner") while a member controls this computer,
// the frame around the shared area ("share-frame") and the question window
// ("control-request"). All are undecorated, transparent, always on top, out
// of the taskbar and left out of screen captures. The closures here run on
// the shell's main thread, queued by the state reactions; every failed
// window request is ignored.
//
// Threads: the open_* closures [main]; banner_show_thread and
// share_frame_follow_thread on unnamed threads of App's; the rest [any].
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "desktop/shell/app.h"
#include "desktop/video/share_targets.h"
#include "platform/audio/sleep.h"
#include "platform/webview/shell.h"

namespace hv::shell {

// A rectangle in physical screen pixels.
struct ScreenArea {
  double x = 0, y = 0, w = 0, h = 0;
  bool operator==(const ScreenArea&) const = default;
};
ScreenArea area_of(const video::CaptureSource& source);

struct PendingControlRequest {
  uint32_t peer = 0;
  std::string name;
  bool operator==(const PendingControlRequest&) const = default;
};

// The scale of the monitor holding the area's centre, else of the primary
// monitor, else 1.
double monitor_scale_for_rect(platform::ShellApp& shell, const ScreenArea& area);
// Position, then size (at least 1 × 1), rounded half away from zero and clamped.
void set_window_physical_rect(platform::ShellWindow& window, const ScreenArea& area);

// [main] On: the edge around `target` and the banner above it (shown 1.5 s
// later); off: both closed. On without a target does nothing.
void open_remote_control_windows(platform::ShellApp& shell, App& app, bool on,
                                 std::shared_ptr<const video::CaptureSource> target);
// [main] On: the frame around the current share target, following it; off: closed.
void open_share_frame(platform::ShellApp& shell, const std::shared_ptr<App>& app, bool on);
// [main] With a request: attention on "main" and the question window (one
// at most); without: the question window closed.
void open_control_request_window(platform::ShellApp& shell, App& app, std::optional<PendingControlRequest> pending);

// Shows the banner after 1.5 s; nothing when it was closed meanwhile.
void banner_show_thread(std::shared_ptr<platform::ShellWindow> banner, platform::SleepFn sleep);
// Moves the frame to the share target every 0.5 s while the frame is meant
// to be shown; an empty target leaves it where it is.
void share_frame_follow_thread(std::shared_ptr<platform::ShellWindow> frame, App& app, ScreenArea first);

}  // namespace hv::shell
