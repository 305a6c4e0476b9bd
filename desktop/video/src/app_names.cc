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

// Executable names of the Linux music hosts; "versioned" ones also match
// with a version after the name.
struct HostFile {
  std::string_view file;
  bool versioned;
  LinuxMusicHost host;
};
constexpr std::array<HostFile, 13> kLinuxHosts = {{
    {"ardour", true, {"Ardour", "ardour"}},
    {"mixbus", true, {"Mixbus", "mixbus"}},
    {"qtractor", true, {"Qtractor", "qtractor"}},
    {"lmms", true, {"LMMS", "lmms"}},
    {"rosegarden", true, {"Rosegarden", "rosegarden"}},
    {"muse", true, {"MusE", "muse"}},
    {"zrythm", true, {"Zrythm", "zrythm"}},
    {"renoise", true, {"Renoise", "renoise"}},
    {"waveform", true, {"Waveform", "waveform"}},
    {"tracktion", true, {"Waveform", "waveform"}},
    {"carla", true, {"Carla", "carla"}},
    {"carla-rack", false, {"Carla", "carla"}},
    {"carla-patchbay", false, {"Carla", "carla"}},
}};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// "", "7", "-7.3.0~ds0", "_2", " 13": a version, or nothing, after a name.
bool is_version(std::string_view rest) {
  if (rest.empty() || is_digit(rest[0])) return true;
  return rest.size() >= 2 && (rest[0] == '-' || rest[0] == '_' || rest[0] == ' ') && is_digit(rest[1]);
}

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

std::string_view file_stem(std::string_view path) {
  const size_t slash = path.find_last_of("/\\");
  std::string_view stem = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (stem.ends_with(".exe") || stem.ends_with(".EXE") || stem.ends_with(".app")) stem.remove_suffix(4);
  return stem;
}

}  // namespace

std::optional<LinuxMusicHost> linux_music_host(std::string_view path) {
  std::string lower(file_stem(path));
  for (char& c : lower) c = ascii_lower(c);
  for (const HostFile& h : kLinuxHosts) {
    if (lower == h.file || (h.versioned && lower.starts_with(h.file) && is_version(std::string_view(lower).substr(h.file.size())))) {
      return h.host;
    }
  }
  return std::nullopt;
}

std::string app_display_name(std::string_view path) {
  const std::string_view stem = file_stem(path);
  std::string lower(stem);
  for (char& c : lower) c = ascii_lower(c);
  for (const auto& [key, name] : kFriendlyNames) {
    if (lower == key) return std::string(name);
  }
  if (const auto host = linux_music_host(stem)) return std::string(host->display);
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
