// Where a remote pointer event lands: an area position (0..65535 across the
// shared area on each axis) mapped to absolute coordinates on the virtual
// desktop (0..65535 across it), and those to desktop pixels. Pure functions;
// they never fail.
#pragma once

#include <cstdint>

#include "platform/screen/capture_source.h"

namespace hv::video {

// The virtual desktop: the bounding box of every monitor, in pixels.
struct VirtualDesktop {
  double x = 0, y = 0, width = 0, height = 0;
};

struct DesktopPoint {
  int32_t x = 0, y = 0;
  bool operator==(const DesktopPoint&) const = default;
};

// The area position (ax, ay) as absolute coordinates across `desktop`:
// round((a / 65535 × max(size - 1, 0) + area origin - desktop origin) ×
// 65535 / max(desktop size - 1, 1)), half away from zero, saturated to 32
// bits (not-a-number gives 0). Reads x, y, w and h of `area`.
DesktopPoint pointer_to_desktop(const CaptureSource& area, const VirtualDesktop& desktop, uint16_t ax, uint16_t ay);

// Absolute coordinates back to the desktop pixel they name, kept on the
// desktop: 0 is its first pixel, 65535 its last.
DesktopPoint desktop_to_pixels(DesktopPoint absolute, const VirtualDesktop& desktop);

}  // namespace hv::video
