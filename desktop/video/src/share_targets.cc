/*
 * Lists what can be shared and turns a target string into a place on the screen. Monitors have
 * plain numbers as ids and windows have "w:" plus a number; the parse functions read the same form
 * back. window_info does the main work: it picks the monitor for a window, then walks the window
 * list to collect the visible parts of everything the same process shows there. All facts come
 * from the WindowList passed in, and nothing is kept between calls.
 */
#include "desktop/video/share_targets.h"

#include <algorithm>
#include <charconv>
#include <limits>

#include "base/utf8.h"

namespace hv::video {
namespace {

constexpr int64_t kMinListedWidth = 200, kMinListedHeight = 150;
constexpr int64_t kMinAppWindowWidth = 40, kMinAppWindowHeight = 30;
constexpr int64_t kMinRegionSide = 32;
constexpr size_t kNameChars = 80;

// Squared gap between two rectangles, zero along an axis on which they overlap. Since right edges
// are exclusive, 1 is added: spans 0..100 and 150..200 are 51 apart, and touching spans are 1
// apart. The square root isn't needed for comparing.
int64_t distance_squared(const ScreenRect& a, const ScreenRect& b) {
  const int64_t dx = std::max<int64_t>({int64_t(0), int64_t(b.left) - a.right + 1, int64_t(a.left) - b.right + 1});
  const int64_t dy = std::max<int64_t>({int64_t(0), int64_t(b.top) - a.bottom + 1, int64_t(a.top) - b.bottom + 1});
  return dx * dx + dy * dy;
}

}  // namespace

std::vector<CaptureSource> list_monitors(WindowList& system) {
  std::vector<CaptureSource> out;
  int number = 0;
  for (const MonitorFacts& m : system.monitors()) {
    // Counted before the check below, so a monitor without a rectangle still uses up its number
    // and the later ones keep theirs.
    ++number;
    if (!m.rect) continue;
    CaptureSource s;
    s.id = std::to_string(m.id);
    s.name = "Display " + std::to_string(number) + " (" + m.device_name + ")";
    s.x = m.rect->left;
    s.y = m.rect->top;
    s.width = int32_t(m.rect->width());
    s.height = int32_t(m.rect->height());
    s.w = double(m.rect->width());
    s.h = double(m.rect->height());
    s.primary = m.primary;
    out.push_back(std::move(s));
  }
  return out;
}

std::vector<CaptureSource> list_windows(WindowList& system) {
  std::vector<CaptureSource> out;
  for (const WindowFacts& w : system.windows(std::numeric_limits<size_t>::max())) {
    if (!w.visible || w.tool || w.cloaked || w.title.empty()) continue;
    if (w.title == kOwnWindowTitle || w.title == kDesktopWindowTitle) continue;
    // The frame is tested first because the size checks read through it.
    if (!w.frame || w.frame->width() < kMinListedWidth || w.frame->height() < kMinListedHeight) continue;
    CaptureSource s;
    s.id = "w:" + std::to_string(w.id);
    s.name = std::string(utf8_truncate_chars(w.title, kNameChars));
    s.app = w.title;
    s.x = w.frame->left;
    s.y = w.frame->top;
    s.width = int32_t(w.frame->width());
    s.height = int32_t(w.frame->height());
    s.w = double(w.frame->width());
    s.h = double(w.frame->height());
    s.window = true;
    out.push_back(std::move(s));
  }
  return out;
}

// The monitor with the largest overlap wins; distance counts only while none overlaps. With 300
// pixels on one monitor and 500 on another, the second is chosen. Ties keep the earlier monitor,
// and the result is empty only if no monitor has a rectangle.
std::optional<MonitorFacts> nearest_monitor(const std::vector<MonitorFacts>& monitors, const ScreenRect& rect) {
  std::optional<MonitorFacts> best;
  int64_t best_overlap = 0, best_distance = std::numeric_limits<int64_t>::max();
  for (const MonitorFacts& m : monitors) {
    if (!m.rect) continue;
    const ScreenRect o = intersect(*m.rect, rect);
    const int64_t overlap = o.empty() ? 0 : o.width() * o.height();
    const int64_t distance = overlap > 0 ? 0 : distance_squared(*m.rect, rect);
    if (overlap > best_overlap || (best_overlap == 0 && overlap == 0 && distance < best_distance)) {
      best = m;
      best_overlap = overlap;
      best_distance = distance;
    }
  }
  return best;
}

// The region covers all sizeable windows of the chosen window's process on one monitor, not just
// the chosen window. The result is empty when the window is unknown, has no process id, or leaves
// too small a box.
std::optional<AppRegion> window_info(WindowList& system, int64_t window) {
  const auto chosen = system.window(window);
  if (!chosen || chosen->pid == 0) return std::nullopt;
  const auto monitor = nearest_monitor(system.monitors(), chosen->frame.value_or(ScreenRect{}));
  if (!monitor) return std::nullopt;
  const ScreenRect screen = *monitor->rect;
  const uint32_t own = system.own_pid();

  std::vector<ScreenRect> occluders;
  AppRegion region;
  region.monitor = monitor->id;
  std::optional<ScreenRect> box;
  // This relies on the list running from front to back: a window is cut only by the occluders
  // gathered before it, which are those above it.
  for (const WindowFacts& w : system.windows(kMaxWalkWindows)) {
    if (!w.visible || w.minimised || w.cloaked || !w.frame) continue;
    const ScreenRect clipped = intersect(*w.frame, screen);
    // This program's own windows are neither captured nor counted as covering anything.
    if (clipped.empty() || w.pid == own) continue;
    if (w.pid != chosen->pid) {
      // Input passing through a window marks it as an overlay here, so it doesn't cut what lies
      // beneath. Windows of the chosen process don't cut each other either, so pieces may overlap.
      if (!w.click_through) occluders.push_back(clipped);
      continue;
    }
    if (clipped.width() < kMinAppWindowWidth || clipped.height() < kMinAppWindowHeight) continue;
    for (const ScreenRect& piece : visible_parts(clipped, occluders, screen)) region.pieces.push_back(piece);
    // The box grows by the clipped frame and not by its visible pieces, so its size doesn't change
    // when another application covers part of the window.
    box = bounding(box, clipped);
  }
  if (!box || box->width() < kMinRegionSide || box->height() < kMinRegionSide) return std::nullopt;
  region.box = *box;
  return region;
}

// Accepts one optional sign and then digits only: "+5" gives 5, while "-", " 5" and "5x" are
// errors. Out-of-range numbers get a message that depends on the sign.
Result<int64_t, std::string> parse_target_number(std::string_view text) {
  if (text.empty()) return Unexpected(std::string("cannot parse integer from empty string"));
  const bool negative = text[0] == '-';
  std::string_view digits = text;
  if (text[0] == '+' || negative) digits.remove_prefix(1);
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return Unexpected(std::string("invalid digit found in string"));
  // from_chars takes a leading '-' but no '+'.
  const std::string_view number = negative ? text : digits;
  int64_t value = 0;
  // The end pointer needs no check, because the text was already found to hold only digits after
  // the sign.
  const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (ec == std::errc::result_out_of_range)
    return Unexpected(std::string(negative ? "number too small to fit in target type"
                                           : "number too large to fit in target type"));
  return value;
}

std::optional<int64_t> parse_window_target(std::string_view target) {
  if (!target.starts_with("w:")) return std::nullopt;
  const auto id = parse_target_number(target.substr(2));
  return id ? std::optional<int64_t>(*id) : std::nullopt;
}

std::optional<int64_t> parse_monitor_target(std::string_view target) {
  if (target.starts_with("w:")) return std::nullopt;
  const auto id = parse_target_number(target);
  return id ? std::optional<int64_t>(*id) : std::nullopt;
}

// Gives the box in screen coordinates. Monitor targets and windows without a region both give an
// empty result.
std::optional<ShareArea> capture_window_rect(WindowList& system, std::string_view target) {
  const auto id = parse_window_target(target);
  if (!id) return std::nullopt;
  const auto region = window_info(system, *id);
  if (!region) return std::nullopt;
  return ShareArea{double(region->box.left), double(region->box.top), double(region->box.width()),
                   double(region->box.height())};
}

}  // namespace hv::video
