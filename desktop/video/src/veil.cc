#include "desktop/video/veil.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <shared_mutex>

#include <unicode/uchar.h>

#include "base/unicode_space.h"
#include "base/utf8.h"

namespace hv::video {
namespace {

std::shared_mutex& rules_mutex() {
  static std::shared_mutex mu;
  return mu;
}
std::vector<std::string>& installed_rules() {
  static std::vector<std::string> rules;
  return rules;
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

std::string normalise(std::string_view name) {
  std::string out(trim_unicode_space(name));
  std::transform(out.begin(), out.end(), out.begin(), ascii_lower);
  if (out.ends_with(".exe")) out.resize(out.size() - 4);
  return out;
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return ascii_lower(x) == ascii_lower(y);
         });
}

// Alphabetic or numeric code points, space, ".", "_" and "-".
bool valid_rule_char(char32_t cp) {
  if (cp == ' ' || cp == '.' || cp == '_' || cp == '-') return true;
  const UChar32 c = UChar32(cp);
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  const int8_t type = u_charType(c);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

int32_t saturate(double v) {
  if (std::isnan(v)) return 0;
  if (v <= double(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
  if (v >= double(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
  return int32_t(v);
}

}  // namespace

std::vector<std::string> veil_default_apps() {
  return {"com.tinyspeck.slackmacgap",
          "slack",
          "com.hnc.Discord",
          "discord",
          "ru.keepcoder.Telegram",
          "org.telegram.desktop",
          "telegram",
          "net.whatsapp.WhatsApp",
          "whatsapp",
          "whatsapp.root",
          "org.whispersystems.signal-desktop",
          "signal",
          "com.microsoft.teams2",
          "ms-teams",
          "com.apple.MobileSMS",
          "com.facebook.archon",
          "messenger",
          "com.1password.1password",
          "1password",
          "com.bitwarden.desktop",
          "bitwarden",
          "org.keepassxc.keepassxc",
          "keepassxc",
          "com.apple.Passwords",
          "com.dashlane.dashlanephonefinal",
          "dashlane",
          "com.apple.notificationcenterui"};
}

std::vector<std::string> veil_rules_from_names(const std::vector<std::string>& names) {
  std::vector<std::string> rules;
  for (const std::string& raw : names) {
    const std::string_view name = trim_unicode_space(raw);
    if (name.empty() || name.size() > kMaxVeilRuleLen || !utf8_valid(name)) continue;
    bool valid = true;
    for (size_t pos = 0; pos < name.size() && valid;) {
      char32_t cp = 0;
      const size_t len = utf8_decode(name, pos, cp);
      valid = len > 0 && valid_rule_char(cp);
      pos += len ? len : 1;
    }
    if (!valid) continue;
    if (std::any_of(rules.begin(), rules.end(), [&](const std::string& r) { return equal_ignoring_ascii_case(r, name); }))
      continue;
    rules.emplace_back(name);
    if (rules.size() == kMaxVeilRules) break;
  }
  return rules;
}

void veil_configure(const std::vector<std::string>& names) {
  std::vector<std::string> rules = veil_rules_from_names(names);
  std::unique_lock lock(rules_mutex());
  installed_rules().swap(rules);
}

std::vector<std::string> veil_rules_snapshot() {
  std::shared_lock lock(rules_mutex());
  return installed_rules();
}

bool veil_matches(const std::vector<std::string>& rules, std::string_view image_name) {
  const std::string name = normalise(image_name);
  if (name.empty()) return false;
  return std::any_of(rules.begin(), rules.end(), [&](const std::string& r) { return normalise(r) == name; });
}

const std::string& ProcessNameCache::name(WindowList& system, uint32_t pid) {
  if (auto it = names_.find(pid); it != names_.end()) return it->second;
  std::string found = system.process_image_name(pid);
  if (names_.size() > kMaxCachedProcessNames) names_.clear();
  return names_.emplace(pid, std::move(found)).first->second;
}

std::optional<std::vector<ScreenRect>> find_veil_rects(WindowList& system, int64_t monitor, uint32_t frame_width,
                                                       uint32_t frame_height, const std::vector<std::string>& rules,
                                                       ProcessNameCache& cache) {
  std::optional<ScreenRect> screen;
  for (const MonitorFacts& m : system.monitors())
    if (m.id == monitor) screen = m.rect;
  if (!screen) return std::nullopt;
  const double sx = double(frame_width) / double(std::max<int64_t>(screen->width() < 2 ? 1 : screen->width(), 1));
  const double sy = double(frame_height) / double(std::max<int64_t>(screen->height() < 2 ? 1 : screen->height(), 1));
  const ScreenRect frame{0, 0, saturate(frame_width), saturate(frame_height)};
  const uint32_t own = system.own_pid();

  std::vector<ScreenRect> occluders, covered;
  for (const WindowFacts& w : system.windows(kMaxWalkWindows)) {
    if (!w.visible || w.minimised || w.cloaked || !w.frame) continue;
    ScreenRect r{saturate(std::floor((double(w.frame->left) - screen->left) * sx)),
                 saturate(std::floor((double(w.frame->top) - screen->top) * sy)),
                 saturate(std::ceil((double(w.frame->right) - screen->left) * sx)),
                 saturate(std::ceil((double(w.frame->bottom) - screen->top) * sy))};
    r.left = std::max(r.left, 0);
    r.top = std::max(r.top, 0);
    r.right = std::min(r.right, frame.right);
    r.bottom = std::min(r.bottom, frame.bottom);
    if (r.empty() || w.pid == own) continue;
    if (veil_matches(rules, cache.name(system, w.pid))) {
      for (const ScreenRect& piece : visible_parts(r, occluders, frame)) covered.push_back(piece);
      if (covered.size() > kMaxVeilRects) return std::vector<ScreenRect>{frame};
      continue;
    }
    if (!w.click_through) occluders.push_back(r);
  }
  return covered;
}

void veil_paint(MutableByteSpan pixels, uint32_t width, uint32_t height, size_t stride, const ScreenRect& rect) {
  const int64_t left = std::clamp<int64_t>(rect.left, 0, width), right = std::clamp<int64_t>(rect.right, 0, width);
  const int64_t top = std::clamp<int64_t>(rect.top, 0, height), bottom = std::clamp<int64_t>(rect.bottom, 0, height);
  if (stride < size_t(width) * 4 || left >= right || top >= bottom) return;
  for (int64_t y = top; y < bottom; ++y) {
    const size_t row = size_t(y) * stride;
    if (row + size_t(right) * 4 > pixels.size()) break;
    uint8_t* p = pixels.data() + row + size_t(left) * 4;
    for (int64_t x = left; x < right; ++x, p += 4) {
      const uint8_t v = (x + y) % 24 < 2 ? 58 : 36;
      p[0] = p[1] = p[2] = v;
      p[3] = 255;
    }
  }
}

}  // namespace hv::video
