// The own screen share's bodies: the picker's list of targets, its one-off
// thumbnails, and starting and stopping the share. A start chooses the
// target, protects the main window from the capture, starts the capture
// with the frame consumer that feeds the session's encoder, announces the
// share and leaves a watchdog ("hv-cursor") and, for a window, a follower
// running (share_watch.h); each start takes a new generation, so the
// threads of an earlier start end.
// [any]: every body runs on the blocking pool; each App slot is held only
// for one copy or exchange, and never two at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "desktop/bridge/core/body_result.h"
#include "desktop/shell/app.h"
#include "desktop/video/screen_capture.h"
#include "desktop/video/share_targets.h"

namespace hv::bridge {

inline constexpr uint32_t kShareFramesPerSecond = 30;
inline constexpr uint32_t kThumbFramesPerSecond = 5;
inline constexpr std::chrono::milliseconds kThumbWait{2500};
inline constexpr const char* kMainWindowLabel = "main";
inline constexpr const char* kNoCapture = "screen capture is not available on this computer";
inline constexpr const char* kShareBlocked = "Screen sharing opens once you both add each other as contacts.";
inline constexpr const char* kNoDisplay = "No display found";
inline constexpr const char* kTargetGone = "That screen or window is gone - pick it again";

// The monitors, then the windows; empty on a computer without capture.
std::vector<video::CaptureSource> capture_sources_list(shell::App& app);

// Asks the main window to keep its content out of captures (on) or not;
// no shell, no window or a refused request are ignored.
void main_window_protect(shell::App& app, bool on);

// The desktop rectangles of the program's windows whose content is
// protected, for the capture to paint black.
std::vector<video::ScreenRect> protected_window_areas(shell::App& app);

// App's capture environment with the protected windows hidden; none on a
// computer without capture.
std::optional<video::CaptureEnvironment> share_capture_environment(shell::App& app);

// The whole start: "not in a session", the contacts rule, the target
// choice, the capture's own failure text. Also the watchdog's restart.
Status<std::string> screen_share_start(shell::App& app, std::string_view target);

// screen_share_start; a failure also lifts the protection again.
BodyResult cmd_start_share(shell::App& app, std::string_view monitor);
// Stops the capture, ends the session's share and lifts the protection;
// "not in a session" (after all of that) when there is none.
BodyResult cmd_stop_share(shell::App& app);
// {"h", "rgba", "w"} of the target's first picture within 2.5 s of App's
// clock; "gone", "no picture" or the capture's failure text.
BodyResult cmd_share_thumb(shell::App& app, std::string_view id);

}  // namespace hv::bridge
