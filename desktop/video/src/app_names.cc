#include "desktop/video/app_names.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <array>
#include <utility>

#include "base/utf8.h"

namespace hv::video {
namespace {

// The Linux builds of music hosts get the names their makers give them, by
// which the program mix's DAW capture knows them.
constexpr std::array<std::pair<std::string_view, std::string_view>, 9> kFriendlyNames = {{
    {"msedge", "Microsoft Edge"},
    {"chrome", "Chrome"},
    {"firefox", "Firefox"},
    {"spotify", "Spotify"},
    {"vlc", "VLC"},
    {"brave", "Brave"},
    {"opera", "Opera"},
    {"bitwig-studio", "Bitwig Studio"},
    {"bitwigstudio", "Bitwig Studio"},
}};

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string unicode_lower(std::string_view text) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

// The first character in upper case (its full mapping: "ß" gives "SS"); the
// text unchanged when it does not start with a whole character.
std::string upper_first(std::string_view text) {
  char32_t cp = 0;
  const size_t len = utf8_decode(text, 0, cp);
  if (len == 0) return std::string(text);
  std::string out;
  icu::UnicodeString(static_cast<UChar32>(cp)).toUpper(icu::Locale::getRoot()).toUTF8String(out);
  out.append(text.substr(len));
  return out;
}

}  // namespace

std::string app_display_name(std::string_view path) {
  const size_t slash = path.find_last_of("/\\");
  std::string_view stem = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (stem.ends_with(".exe") || stem.ends_with(".EXE") || stem.ends_with(".app")) stem.remove_suffix(4);
  std::string lower(stem);
  for (char& c : lower) c = ascii_lower(c);
  for (const auto& [key, name] : kFriendlyNames) {
    if (lower == key) return std::string(name);
  }
  return upper_first(stem);
}

std::strong_ordering sound_app_order(std::string_view a, std::string_view b) {
  // std::string compares as unsigned bytes, and a prefix sorts first.
  const int c = unicode_lower(a).compare(unicode_lower(b));
  return c < 0 ? std::strong_ordering::less : c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal;
}

bool app_id_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

}  // namespace hv::video
