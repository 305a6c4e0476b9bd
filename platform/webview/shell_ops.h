// The shell's own operations that pages call beside the program's commands:
// reading the state of their window and of the monitors, showing, moving,
// resizing and dragging their own window, full screen, and sending events
// to the windows. Which window may call which is fixed here; a page that
// the shell did not serve from its stored files may call none. [any]
#pragma once

#include <optional>
#include <string_view>

namespace hv::platform {

enum class ShellOp {
  kOuterPosition,
  kInnerSize,
  kScaleFactor,
  kIsFullscreen,
  kIsMaximized,
  kIsVisible,
  kIsTransparent,
  kCurrentMonitor,
  kAvailableMonitors,
  kCursorPosition,
  kSetPosition,
  kSetSize,
  kShow,
  kStartDragging,
  kToggleMaximize,
  kSetFullscreen,
  kEmit,
  kEmitTo,
};

// The operation a page names ("outerPosition", "emitTo", ...), as the
// script interface spells it.
std::optional<ShellOp> shell_op_named(std::string_view name);

// Whether `window` may call `op`: the windows "main", "control-request",
// "share-frame" and "control-banner" every operation on their own window and
// the events; only "main" full screen; "control-edge" and any other label none.
bool shell_op_granted(std::string_view window, ShellOp op);

// An event name pages may send: 1 to 64 characters of letters, digits and
// "-", "_", ":", "/".
bool event_name_valid(std::string_view name);

}  // namespace hv::platform
