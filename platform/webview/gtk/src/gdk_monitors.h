// The monitors as GDK knows them, in physical pixels. [main]
#pragma once

#include <gdk/gdk.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "platform/webview/shell.h"

namespace hv::platform::gtk {

// GDK 3 reports the geometry in scaled units, so position and size are multiplied by the scale
// factor: 1920 by 1080 at scale 2 becomes 3840 by 2160. Sizes are clamped at 0 before the cast,
// since a negative one would wrap to a huge unsigned number.
inline Monitor monitor_of(GdkMonitor* m) {
  GdkRectangle g{};
  gdk_monitor_get_geometry(m, &g);
  const int s = gdk_monitor_get_scale_factor(m);
  return Monitor{g.x * s, g.y * s, static_cast<uint32_t>(std::max(0, g.width * s)),
                 static_cast<uint32_t>(std::max(0, g.height * s)), static_cast<double>(s)};
}

inline std::vector<Monitor> monitors_of(GdkDisplay* display) {
  std::vector<Monitor> out;
  const int n = gdk_display_get_n_monitors(display);
  for (int i = 0; i < n; ++i)
    if (GdkMonitor* m = gdk_display_get_monitor(display, i)) out.push_back(monitor_of(m));
  return out;
}

// Nothing comes back when GDK names no primary monitor, so callers need a fallback of their own.
inline std::optional<Monitor> primary_of(GdkDisplay* display) {
  GdkMonitor* m = gdk_display_get_primary_monitor(display);
  if (!m) return std::nullopt;
  return monitor_of(m);
}

}  // namespace hv::platform::gtk
