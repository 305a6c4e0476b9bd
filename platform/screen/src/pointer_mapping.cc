/*
 * Maps each axis on its own, pixels to absolute coordinates and back, with `span` as the shared
 * desktop scale, so a coordinate made one way returns to about the same pixel the other way.
 */
#include "platform/screen/pointer_mapping.h"

#include "platform/screen/screen_rect.h"

#include <algorithm>
#include <cmath>

namespace hv::video {
namespace {

// A size of less than 2 pixels spans one unit, so the divisor is never below 1.
double span(double size) { return std::max(size - 1, 1.0); }

int32_t axis_to_desktop(uint16_t a, double origin, double size, double desktop_origin, double desktop_size) {
  // Area left of 1920 on a 3840-wide desktop at 0: a = 0 gives pixel 1920, then 1920 × 65535 /
  // 3839 rounds to 32776.
  const double pixel = double(a) / 65535 * std::max(size - 1, 0.0) + origin - desktop_origin;
  return saturate(std::round(pixel * 65535 / span(desktop_size)));
}

int32_t axis_to_pixel(int32_t absolute, double desktop_origin, double desktop_size) {
  const double last = std::max(desktop_size - 1, 0.0);
  // Clamped before the origin is added, since the pixel still counts from the desktop's own edge.
  const double pixel = std::clamp(std::round(double(absolute) * span(desktop_size) / 65535), 0.0, last);
  return saturate(pixel + desktop_origin);
}

}  // namespace

DesktopPoint pointer_to_desktop(const CaptureSource& area, const VirtualDesktop& desktop, uint16_t ax, uint16_t ay) {
  return {axis_to_desktop(ax, area.x, area.w, desktop.x, desktop.width),
          axis_to_desktop(ay, area.y, area.h, desktop.y, desktop.height)};
}

DesktopPoint desktop_to_pixels(DesktopPoint absolute, const VirtualDesktop& desktop) {
  return {axis_to_pixel(absolute.x, desktop.x, desktop.width), axis_to_pixel(absolute.y, desktop.y, desktop.height)};
}

}  // namespace hv::video
