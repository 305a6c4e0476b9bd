// What a member can share: the monitors and the top-level windows of the
// desktop, the text id of each (a monitor id in signed decimal, or "w:" and
// a window id), and the region of the application behind a chosen window,
// which a window share shows and remote control maps to. Every call walks
// the window system afresh and keeps nothing. [any]
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/screen/capture_source.h"
#include "platform/screen/screen_rect.h"
#include "platform/screen/window_list.h"

namespace hv::video {

// The walks of regions and of the veil stop after this many windows.
inline constexpr size_t kMaxWalkWindows = 2048;
// This program's main window, and the desktop, are never offered.
inline constexpr std::string_view kOwnWindowTitle = "Halvern Session";
inline constexpr std::string_view kDesktopWindowTitle = "Program Manager";

// The screen region of the application behind a window.
struct AppRegion {
  ScreenRect box;
  int64_t monitor = 0;
  std::vector<ScreenRect> pieces;
  bool operator==(const AppRegion&) const = default;
};

// "Display N (NAME)" entries, numbered from 1 in enumeration order (a
// monitor that can't be read keeps its number and is left out).
std::vector<CaptureSource> list_monitors(WindowList& system);
// The windows worth offering, top first.
std::vector<CaptureSource> list_windows(WindowList& system);
// The region of the application owning `window`, on the monitor nearest to
// it; none when the window is gone or its application shows too little.
std::optional<AppRegion> window_info(WindowList& system, int64_t window);

struct ShareArea {
  double x = 0, y = 0, width = 0, height = 0;
  bool operator==(const ShareArea&) const = default;
};
// The shared area of a window target ("w:" and a signed decimal id); none
// for a monitor target, a bad id or a window without a region.
std::optional<ShareArea> capture_window_rect(WindowList& system, std::string_view target);

// A target's number (signed decimal, one optional sign): "cannot parse
// integer from empty string", "invalid digit found in string", "number too
// large to fit in target type" or "number too small to fit in target type".
Result<int64_t, std::string> parse_target_number(std::string_view text);
// The window id of a "w:" target; none otherwise.
std::optional<int64_t> parse_window_target(std::string_view target);
// A monitor target's id; none for a window target or a bad number.
std::optional<int64_t> parse_monitor_target(std::string_view target);

// The monitor with the largest overlap with `rect`, else the closest one.
std::optional<MonitorFacts> nearest_monitor(const std::vector<MonitorFacts>& monitors, const ScreenRect& rect);

}  // namespace hv::video
