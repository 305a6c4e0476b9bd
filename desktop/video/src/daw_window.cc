#include "desktop/video/daw_window.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string_view>

namespace hv::video {
namespace {

// Both spellings of one host are listed: the match is case-sensitive. The
// Linux hosts put their names in their main windows' titles.
constexpr std::array<std::string_view, 20> kDawTitles = {
    "FL Studio", "FL64",     "Ableton Live", "Logic Pro", "Cubase", "Nuendo",   "Reaper",  "REAPER",   "Bitwig", "Studio One",
    "Ardour",    "Mixbus",   "Qtractor",     "LMMS",      "Rosegarden", "MusE", "Zrythm", "Renoise", "Waveform", "Carla",
};

bool centred_in(const CaptureSource& area, const CaptureSource& w) {
  const double cx = w.x + w.w / 2, cy = w.y + w.h / 2;
  return area.x <= cx && cx < area.x + area.w && area.y <= cy && cy < area.y + area.h;
}

double clamp01(double v) { return std::clamp(v, 0.0, 1.0); }

}  // namespace

bool is_daw_window(const CaptureSource& window) {
  return std::any_of(kDawTitles.begin(), kDawTitles.end(), [&](std::string_view t) {
    return window.app.find(t) != std::string::npos || window.name.find(t) != std::string::npos;
  });
}

std::optional<std::string> daw_window_in_area(const CaptureSource& area, std::span<const CaptureSource> windows) {
  const CaptureSource* chosen = nullptr;
  for (const CaptureSource& w : windows) {
    if (!is_daw_window(w) || !centred_in(area, w)) continue;
    if (!chosen || w.w * w.h >= chosen->w * chosen->h) chosen = &w;
  }
  if (!chosen) return std::nullopt;
  // The area is not empty here: a window's centre lies inside it.
  const double fx = clamp01((chosen->x - area.x) / area.w);
  const double fy = clamp01((chosen->y - area.y) / area.h);
  const double fw = std::min(clamp01(chosen->w / area.w), 1 - fx);
  const double fh = std::min(clamp01(chosen->h / area.h), 1 - fy);
  char text[96];
  std::snprintf(text, sizeof text, "%.4f,%.4f,%.4f,%.4f", fx, fy, fw, fh);
  return std::string(text);
}

}  // namespace hv::video
