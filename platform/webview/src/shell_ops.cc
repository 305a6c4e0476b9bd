/*
 * Turns the name of a window operation into a ShellOp, decides which window may use it, and checks
 * the form of event names. The three functions share no state and none calls another.
 */
#include "platform/webview/shell_ops.h"

#include <array>
#include <utility>

namespace hv::platform {

std::optional<ShellOp> shell_op_named(std::string_view name) {
  // Names match exactly, case included. The size must equal the number of rows: a larger one would
  // leave entries with an empty name, which an empty request would then match.
  static constexpr std::array<std::pair<std::string_view, ShellOp>, 18> kOps = {{
      {"outerPosition", ShellOp::kOuterPosition},
      {"innerSize", ShellOp::kInnerSize},
      {"scaleFactor", ShellOp::kScaleFactor},
      {"isFullscreen", ShellOp::kIsFullscreen},
      {"isMaximized", ShellOp::kIsMaximized},
      {"isVisible", ShellOp::kIsVisible},
      {"isTransparent", ShellOp::kIsTransparent},
      {"currentMonitor", ShellOp::kCurrentMonitor},
      {"availableMonitors", ShellOp::kAvailableMonitors},
      {"cursorPosition", ShellOp::kCursorPosition},
      {"setPosition", ShellOp::kSetPosition},
      {"setSize", ShellOp::kSetSize},
      {"show", ShellOp::kShow},
      {"startDragging", ShellOp::kStartDragging},
      {"toggleMaximize", ShellOp::kToggleMaximize},
      {"setFullscreen", ShellOp::kSetFullscreen},
      {"emit", ShellOp::kEmit},
      {"emitTo", ShellOp::kEmitTo},
  }};
  for (const auto& [n, op] : kOps)
    if (n == name) return op;
  return std::nullopt;
}

bool shell_op_granted(std::string_view window, ShellOp op) {
  if (window == "main") return true;
  // These three windows get each operation but the fullscreen switch; a window not named here gets
  // none.
  if (window == "control-request" || window == "share-frame" || window == "control-banner")
    return op != ShellOp::kSetFullscreen;
  return false;
}

bool event_name_valid(std::string_view name) {
  // The length counts bytes: 64 pass, 65 do not.
  if (name.empty() || name.size() > 64) return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
                    c == ':' || c == '/';
    if (!ok) return false;
  }
  return true;
}

}  // namespace hv::platform
