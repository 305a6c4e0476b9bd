// The main window's own commands (its page draws the title bar): window
// buttons, the compact always-on-top mode, text zoom, the glass effect, the
// taskbar's unread dot, notifications, bringing the window forward, and the
// placement data the share-frame page polls. `calling` is the window whose
// page sent the command, as the shell gives it.
//
// Threads: [any]; window requests are carried out on the main thread.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "desktop/shell/app.h"
#include "desktop/video/os_services.h"
#include "platform/webview/shell.h"

namespace hv::shell {

// True while the main window carries the native glass effect.
extern std::atomic<bool> native_glass_on;

// Glass on "main" when wanted and the system can show it, else the opaque
// colour (14, 13, 12); whether the native glass is now on.
bool apply_window_glass(platform::ShellApp& shell, bool on);

// "close", "min" or "max" (toggles) from "main" only.
Status<std::string> cmd_win_ctl(platform::ShellApp& shell, std::string_view calling, std::string_view action);
// Unminimises, shows and focuses "main"; failures ignored.
void cmd_focus_main(platform::ShellApp& shell);
// The 16 × 16 RGBA red disc of the taskbar overlay.
std::vector<uint8_t> unread_dot();
// The dot on "main"'s taskbar button while `count` is not 0.
void cmd_set_unread(platform::ShellApp& shell, uint32_t count);
// A notification of at most 80 + 200 characters without control
// characters, then an informational attention request on "main".
using ToastFn = std::function<void(std::string_view title, std::string_view body)>;
void cmd_notify_user(platform::ShellApp& shell, std::string_view title, std::string_view body,
                     const ToastFn& toast = video::show_toast);
// {"os", "native_glass", "reduce_transparency", "fullscreen"}; re-applies
// the glass when it is out of step with the settings and the system.
nlohmann::json cmd_glass_state(platform::ShellApp& shell, App& app, platform::ShellWindow& calling);
// 100, 115, 130 or 150 (ties to the smaller); stored only when the zoom took.
Result<uint32_t, std::string> cmd_set_text_size(App& app, platform::ShellWindow& calling, uint32_t size);
// Enters (480 × 300, always on top, the first geometry remembered) or
// leaves the compact mode.
Status<std::string> cmd_set_mini(App& app, platform::ShellWindow& calling, bool on);
// For "share-frame" only (null otherwise): {"frame", "mark", "pointer"}
// with the pointer as [0..65535, 0..65535] inside the shared area.
nlohmann::json cmd_overlay_info(platform::ShellApp& shell, App& app, std::string_view calling);

}  // namespace hv::shell
