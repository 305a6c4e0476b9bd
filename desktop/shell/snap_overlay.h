// The snap-layout helper: an invisible native child window over the main
// page's own maximize button, answering the system's hit test as that
// button (so the system's snap-layout menu opens there), telling the page
// about hover, press and leave through "hv-snap", and toggling maximize on a
// click. X11 has no snap-layout menu, so there the helper is never created
// and start-up logs that it goes without.
//
// Threads: the window procedure and the placement run [main]; one
// process-wide record behind its own lock.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/webview/shell.h"

namespace hv::shell {

// The window messages the helper handles.
inline constexpr uint32_t kNcHitTest = 0x84;
inline constexpr uint32_t kNcMouseMove = 0xA0;
inline constexpr uint32_t kNcLButtonDown = 0xA1;
inline constexpr uint32_t kNcLButtonUp = 0xA2;
inline constexpr uint32_t kNcLButtonDblClk = 0xA3;
inline constexpr uint32_t kNcRButtonDown = 0xA4;
inline constexpr uint32_t kNcRButtonUp = 0xA5;
inline constexpr uint32_t kNcMouseLeave = 0x2A2;
inline constexpr intptr_t kHitMaxButton = 9;

using SnapEmitter = std::function<void(std::string)>;

// The native operations of one helper window.
struct SnapNative {
  std::function<void()> track_leave;                      // ask for the leave message
  std::function<bool()> main_is_maximized;
  std::function<void(bool maximize)> show_main;           // maximize or restore the main window
  std::function<void(int32_t x, int32_t y, int32_t w, int32_t h)> place;  // shown, not activated
  std::function<void()> hide;
  std::function<intptr_t(uint32_t, uintptr_t, intptr_t)> default_proc;
};

// Creates the helper over the main window `main_handle`; false (the emitter
// released) when this system can't, which on X11 is always.
bool create_snap_overlay(uint64_t main_handle, SnapEmitter emitter);
// Installs a helper made by the caller, replacing an earlier one (the
// native back ends, and tests of the message table).
void snap_overlay_install(SnapEmitter emitter, SnapNative native);
// Forgets the helper.
void snap_overlay_reset();

// "hv-snap" to every window with `text` as its JSON string payload.
SnapEmitter snap_event_emitter(std::shared_ptr<platform::ShellApp> shell);
// Body of "snap_rect": from "main" only, queues the placement on the main thread.
void cmd_snap_rect(platform::ShellApp& shell, std::string_view calling, double x, double y, double w, double h);
// [main] Rounded (halves away from zero, clamped, NaN as 0); below 1 × 1 hides it.
void place_snap_overlay(double x, double y, double w, double h);
// [main] The helper's window procedure.
intptr_t snap_overlay_wndproc(uint32_t message, uintptr_t wparam, intptr_t lparam);

}  // namespace hv::shell
