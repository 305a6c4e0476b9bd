/*
 * Finds where windows of listed programs show on a captured monitor and paints a hatch over
 * rectangles of a 4-byte-per-pixel picture. User names pass through veil_rules_from_names;
 * find_veil_rects then walks the windows, gets process names from the cache and compares both
 * sides in one normalised form. The rectangles it returns are in frame pixels, the unit veil_paint
 * takes. The walk relies on the window list running from front to back, because only windows
 * already visited can hide a later one.
 */
#include "desktop/video/veil.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <cstdint>
#include <mutex>
#include <shared_mutex>

#include <unicode/uchar.h>

#include "base/unicode_space.h"
#include "base/utf8.h"

namespace hv::video {
namespace {

// Bytes of multi-byte UTF-8 characters pass through unchanged, so the length and the encoding of a
// name stay the same.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// Trimmed, ASCII lower-cased, without a final ".exe"; into `out`, whose
// buffer is reused.
void normalise_into(std::string_view name, std::string& out) {
  out.assign(trim_unicode_space(name));
  std::transform(out.begin(), out.end(), out.begin(), ascii_lower);
  // Tested after lower-casing, so " Slack.EXE " becomes "slack". Only one suffix goes, and a name
  // that is just ".exe" ends up empty.
  if (out.ends_with(".exe")) out.resize(out.size() - 4);
}

bool matches_normalised(const std::vector<std::string>& rules, const std::string& name) {
  // The empty check matters because a rule such as ".exe" normalises to an empty string, which
  // would otherwise match each process whose name is empty.
  return !name.empty() && std::find(rules.begin(), rules.end(), name) != rules.end();
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  // The size test must come first: std::equal is given no end for b and would read past a shorter
  // one.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return ascii_lower(x) == ascii_lower(y);
         });
}

// Alphabetic or numeric code points, space, ".", "_" and "-".
bool valid_rule_char(char32_t cp) {
  if (cp == ' ' || cp == '.' || cp == '_' || cp == '-') return true;
  const UChar32 c = UChar32(cp);
  // Digits such as "7" do not have the Alphabetic property, so numbers are recognised by their
  // general category below.
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  const int8_t type = u_charType(c);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

}  // namespace

// Letter case is free here because both sides are lower-cased before comparing. A rule has to
// equal the whole name, which is why "whatsapp" and "whatsapp.root" are separate entries.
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
          "com.apple.notificationcenterui",
          // The same kinds of programs by their Linux executables (the file
          // name of /proc/PID/exe) where it differs from a name above.
          "telegram-desktop",
          "signal-desktop",
          "teams-for-linux",
          "skypeforlinux",
          "element-desktop",
          "caprine",
          "whatsapp-for-linux",
          "pidgin",
          "enpass",
          "seahorse",
          "kwalletmanager5",
          "proton-pass"};
}

// Keeps the input order and the first spelling of each duplicate: " Slack ", "slack", "a/b" gives
// just "Slack". A name with a forbidden character is dropped whole, not repaired.
std::vector<std::string> veil_rules_from_names(const std::vector<std::string>& names) {
  std::vector<std::string> rules;
  for (const std::string& raw : names) {
    const std::string_view name = trim_unicode_space(raw);
    // The length limit counts bytes after trimming, not characters.
    if (name.empty() || name.size() > kMaxVeilRuleLen || !utf8_valid(name)) continue;
    bool valid = true;
    for (size_t pos = 0; pos < name.size() && valid;) {
      char32_t cp = 0;
      const size_t len = utf8_decode(name, pos, cp);
      valid = len > 0 && valid_rule_char(cp);
      // Moves on by at least one byte, so the loop ends even when nothing could be decoded.
      pos += len ? len : 1;
    }
    if (!valid) continue;
    if (std::any_of(rules.begin(), rules.end(), [&](const std::string& r) { return equal_ignoring_ascii_case(r, name); }))
      continue;
    rules.emplace_back(name);
    // Only accepted rules count towards the limit; rejected names and duplicates take no place.
    if (rules.size() == kMaxVeilRules) break;
  }
  return rules;
}

// Normalises each rule on every call, which suits a single check; find_veil_rects prepares its
// rules once because it tests many windows.
bool veil_matches(const std::vector<std::string>& rules, std::string_view image_name) {
  std::string name, rule;
  normalise_into(image_name, name);
  if (name.empty()) return false;
  return std::any_of(rules.begin(), rules.end(), [&](const std::string& r) {
    normalise_into(r, rule);
    return rule == name;
  });
}

// The reference points into names_, and a later lookup may clear that map, so use the result
// before asking for another pid. An empty name is cached like any other.
const ProcessNameCache::Entry& ProcessNameCache::entry(WindowList& system, uint32_t pid) {
  if (auto it = names_.find(pid); it != names_.end()) return it->second;
  Entry found{system.process_image_name(pid), {}};
  normalise_into(found.name, found.normalised);
  // Clearing comes before the insertion so that the new entry, whose reference is returned,
  // survives. The map can therefore reach one entry more than the limit.
  if (names_.size() > kMaxCachedProcessNames) names_.clear();
  return names_.emplace(pid, std::move(found)).first->second;
}

const std::string& ProcessNameCache::name(WindowList& system, uint32_t pid) { return entry(system, pid).name; }

// Returns nullopt when the monitor is not in the list, which differs from an empty vector: the
// monitor was found and nothing on it needs covering.
std::optional<std::vector<ScreenRect>> find_veil_rects(WindowList& system, int64_t monitor, uint32_t frame_width,
                                                       uint32_t frame_height, const std::vector<std::string>& rules,
                                                       ProcessNameCache& cache) {
  std::optional<ScreenRect> screen;
  for (const MonitorFacts& m : system.monitors())
    if (m.id == monitor) screen = m.rect;
  if (!screen) return std::nullopt;
  // Capped so that a size above INT32_MAX cannot turn negative in the conversion.
  const ScreenRect frame{0, 0, int32_t(std::min<uint32_t>(frame_width, INT32_MAX)),
                         int32_t(std::min<uint32_t>(frame_height, INT32_MAX))};
  const uint32_t own = system.own_pid();
  // The rules compared as names are: normalised once a refresh, into
  // buffers kept from the last one.
  thread_local std::vector<std::string> normalised;
  // The loop below overwrites each element, so no rule of an earlier call survives. With a buffer
  // per thread, no lock is needed.
  normalised.resize(rules.size());
  for (size_t i = 0; i < rules.size(); ++i) normalise_into(rules[i], normalised[i]);

  std::vector<ScreenRect> occluders, covered;
  for (const WindowFacts& w : system.windows(kMaxWalkWindows)) {
    // A window that is not shown can neither need covering nor hide another one.
    if (!w.visible || w.minimised || w.cloaked || !w.frame) continue;
    ScreenRect r = map_to_frame(*w.frame, *screen, frame_width, frame_height);
    r.left = std::max(r.left, 0);
    r.top = std::max(r.top, 0);
    r.right = std::min(r.right, frame.right);
    r.bottom = std::min(r.bottom, frame.bottom);
    // Windows of this process are neither covered nor counted as hiding others. Testing for an
    // empty rectangle here also avoids a name lookup for windows off this monitor.
    if (r.empty() || w.pid == own) continue;
    if (matches_normalised(normalised, cache.entry(system, w.pid).normalised)) {
      // Only windows earlier in the walk are in occluders. A matched window is not added to them,
      // so two matched windows may give overlapping rectangles; that does no harm, since the hatch
      // depends on the pixel position alone.
      for (const ScreenRect& piece : visible_parts(r, occluders, frame)) covered.push_back(piece);
      // Past the limit the whole frame is covered, so that no piece is left out.
      if (covered.size() > kMaxVeilRects) return std::vector<ScreenRect>{frame};
      continue;
    }
    // What lies below a click-through window is treated as still visible and stays covered.
    if (!w.click_through) occluders.push_back(r);
  }
  return covered;
}

namespace {

// The hatch's period along a row: 2 stripe pixels (58) then 22 of ground
// (36), written twice so that a period can start at any phase.
constexpr size_t kPeriod = 24;
// Holds 48 pixels of 4 bytes. A copy starting at phase 23 ends at pixel 46, so a full period fits
// from each phase.
constexpr std::array<uint8_t, 2 * kPeriod * 4> make_periods() {
  std::array<uint8_t, 2 * kPeriod * 4> a{};
  for (size_t i = 0; i < 2 * kPeriod; ++i) {
    const uint8_t v = i % kPeriod < 2 ? 58 : 36;
    a[i * 4] = a[i * 4 + 1] = a[i * 4 + 2] = v;
    a[i * 4 + 3] = 255;
  }
  return a;
}
constexpr auto kPeriods = make_periods();

}  // namespace

void veil_paint(MutableByteSpan pixels, uint32_t width, uint32_t height, size_t stride, const ScreenRect& rect) {
  // int64_t holds both the signed edges and the unsigned sizes, so a negative edge clamps to 0
  // instead of wrapping.
  const int64_t left = std::clamp<int64_t>(rect.left, 0, width), right = std::clamp<int64_t>(rect.right, 0, width);
  const int64_t top = std::clamp<int64_t>(rect.top, 0, height), bottom = std::clamp<int64_t>(rect.bottom, 0, height);
  if (stride < size_t(width) * 4 || left >= right || top >= bottom) return;
  for (int64_t y = top; y < bottom; ++y) {
    const size_t row = size_t(y) * stride;
    // When the buffer is too short, painting stops at the first row that does not fit; the rows
    // above keep their hatch.
    if (row + size_t(right) * 4 > pixels.size()) break;
    // A row is the period starting at phase (x + y) % 24, copied whole
    // periods at a time.
    uint8_t* p = pixels.data() + row + size_t(left) * 4;
    // For left 10 and y 20 the phase is 30 % 24 = 6. It grows by one with each row, which makes
    // the stripes diagonal.
    const uint8_t* period = kPeriods.data() + size_t((left + y) % kPeriod) * 4;
    size_t left_to_paint = size_t(right - left) * 4;
    // Whole periods leave the phase unchanged, so the source pointer never moves. A width of 50
    // pixels takes two copies of 96 bytes and a last one of 8.
    for (; left_to_paint >= kPeriod * 4; left_to_paint -= kPeriod * 4, p += kPeriod * 4) std::memcpy(p, period, kPeriod * 4);
    std::memcpy(p, period, left_to_paint);
  }
}

}  // namespace hv::video
