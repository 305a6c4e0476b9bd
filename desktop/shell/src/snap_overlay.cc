/*
 * Keeps one record of an event emitter and native callbacks for the snap button, and turns window
 * messages into hover, press and leave events. snap_overlay_install sets the record that placement
 * and message handling use. Both copy the callbacks out under g_mu and call them after releasing
 * it, since a callback may lead back into this code.
 */
#include "desktop/shell/snap_overlay.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <utility>

#include "base/mutex.h"

namespace hv::shell {
namespace {

struct SnapRecord {
  SnapEmitter emitter;
  SnapNative native;
  bool hovering = false;
  bool pressed = false;
};

Mutex g_mu;
std::optional<SnapRecord> g_record GUARDED_BY(g_mu);

int32_t round_clamped(double v) {
  if (std::isnan(v)) return 0;
  const double r = std::round(v);
  return static_cast<int32_t>(
      std::clamp<double>(r, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

void emit(const SnapEmitter& emitter, const char* text) {
  if (emitter) emitter(text);
}

}  // namespace

bool create_snap_overlay(uint64_t, SnapEmitter emitter) {
  emitter = nullptr;  // no snap-layout menu on this system
  return false;
}

void snap_overlay_install(SnapEmitter emitter, SnapNative native) {
  // Receives the previous record so that its callbacks are destroyed after the inner block has
  // released the lock.
  std::optional<SnapRecord> old;
  {
    MutexLock lock(g_mu);
    old = std::exchange(g_record, SnapRecord{std::move(emitter), std::move(native)});
  }
}

void snap_overlay_reset() {
  // Declared before the lock, so it is destroyed after the unlock.
  std::optional<SnapRecord> old;
  MutexLock lock(g_mu);
  old.swap(g_record);
}

SnapEmitter snap_event_emitter(std::shared_ptr<platform::ShellApp> shell) {
  // The quotes make the text a JSON string, but nothing is escaped, so it must hold no quotes or
  // backslashes.
  return [shell = std::move(shell)](std::string text) { shell->emit_all("hv-snap", "\"" + text + "\""); };
}

void cmd_snap_rect(platform::ShellApp& shell, std::string_view calling, double x, double y, double w, double h) {
  if (calling != "main") return;
  shell.run_on_main([x, y, w, h] { place_snap_overlay(x, y, w, h); });
}

void place_snap_overlay(double x, double y, double w, double h) {
  const int32_t rx = round_clamped(x), ry = round_clamped(y), rw = round_clamped(w), rh = round_clamped(h);
  SnapNative native;
  {
    MutexLock lock(g_mu);
    if (!g_record) return;
    native = g_record->native;
  }
  // Tested after rounding: a width of 0.4 becomes 0 and hides the button, while 0.5 becomes 1 and
  // can be placed.
  if (rw < 1 || rh < 1) {
    if (native.hide) native.hide();
  } else if (native.place) {
    native.place(rx, ry, rw, rh);
  }
}

intptr_t snap_overlay_wndproc(uint32_t message, uintptr_t wparam, intptr_t lparam) {
  // Answered before the record is looked at, so the reply is the same with none installed.
  if (message == kNcHitTest) return kHitMaxButton;
  SnapEmitter emitter;
  SnapNative native;
  const char* event = nullptr;
  bool toggle = false;
  bool pass_on = false;
  {
    MutexLock lock(g_mu);
    if (!g_record) return 0;  // no helper yet: nothing to do or pass on
    SnapRecord& r = *g_record;
    emitter = r.emitter;
    native = r.native;
    switch (message) {
      case kNcMouseMove:
        // Only the first move after a leave emits "hover", yet every move calls track_leave below.
        if (!std::exchange(r.hovering, true)) event = "hover";
        break;
      case kNcLButtonDown:
      case kNcLButtonDblClk:
        r.pressed = true;
        event = "press";
        break;
      case kNcLButtonUp:
        // Toggles only if the press was seen here. A leave clears `pressed`, so press, leave,
        // release does not toggle.
        toggle = std::exchange(r.pressed, false);
        event = "hover";
        break;
      // Handled here without an event, so they do not reach default_proc.
      case kNcRButtonDown:
      case kNcRButtonUp:
        break;
      case kNcMouseLeave:
        r.hovering = false;
        r.pressed = false;
        event = "leave";
        break;
      default:
        pass_on = true;
        break;
    }
  }
  // Outside the lock: the default procedure may run a modal loop that
  // delivers further messages to this procedure.
  if (pass_on) return native.default_proc ? native.default_proc(message, wparam, lparam) : 0;
  if (event) emit(emitter, event);
  if (message == kNcMouseMove && native.track_leave) native.track_leave();
  // A missing main_is_maximized counts as not maximized, so show_main receives true.
  if (toggle && native.show_main) native.show_main(!(native.main_is_maximized && native.main_is_maximized()));
  return 0;
}

}  // namespace hv::shell
