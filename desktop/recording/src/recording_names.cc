/*
 * Builds the names and folders of recordings and recognises them again. recording_base_name joins
 * a time and a cleaned title, recording_paths turns a name into the first set of file paths that
 * is free, and is_recording_media_name matches a file to its base, so the suffixes in these two
 * must agree. product_folder finds the music or videos folder from the environment, and
 * is_inside_folders compares a path with such folders on disk.
 */
#include "desktop/recording/src/recording_names.h"

#include <unicode/uchar.h>

#include <ctime>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "base/env.h"
#include "base/utf8.h"
#include "desktop/recording/recorder.h"
#include "desktop/recording/recording_index.h"

namespace hv::recording {
namespace {

constexpr size_t kTitleChars = 60;
constexpr const char* kProductFolder = "Halvern Session";

// Letters and numbers pass, not only Latin ones, but / and : do not, so a title can't add a folder
// level.
bool keeps(char32_t c) {
  if (c == ' ' || c == '-' || c == '_' || c == '.' || c == '(' || c == ')') return true;
  const auto cp = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(cp, UCHAR_ALPHABETIC)) return true;
  const int8_t type = u_charType(cp);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

// Checks the form only, not the ranges: 99 passes as a month.
bool is_stamp(std::string_view s) {
  constexpr std::string_view kForm = "dddd-dd-dd dd-dd";
  if (s.size() != kForm.size()) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    const bool digit = s[i] >= '0' && s[i] <= '9';
    if (kForm[i] == 'd' ? !digit : s[i] != kForm[i]) return false;
  }
  return true;
}

std::string title_part(std::string_view title) {
  // Kept characters, everything else a space, runs of spaces as one.
  std::string spaced;
  size_t pos = 0;
  while (pos < title.size()) {
    char32_t c = 0;
    size_t len = utf8_decode(title, pos, c);
    if (len == 0) {
      // An invalid byte stands as a character that keeps() refuses, so it becomes a space; the
      // length of 1 keeps the loop moving.
      c = U'\uFFFD';
      len = 1;
    }
    pos += len;
    if (keeps(c) && c != ' ') {
      utf8_append(spaced, c);
    } else if (!spaced.empty() && spaced.back() != ' ') {
      spaced.push_back(' ');
    }
  }
  // Cut first and trimmed after, as the cut itself can leave a dot or space at the end. "Take/2:
  // mix." gives "Take 2 mix", and a title of only dots gives "Session".
  std::string_view cut = utf8_truncate_chars(spaced, kTitleChars);
  const size_t first = cut.find_first_not_of(". ");
  if (first == std::string_view::npos) return "Session";
  cut = cut.substr(first, cut.find_last_not_of(". ") - first + 1);
  return std::string(cut);
}

std::optional<std::filesystem::path> user_dirs_entry(const EnvReader& env, const char* key) {
  std::filesystem::path config;
  if (auto x = env("XDG_CONFIG_HOME"); x && !x->empty()) {
    config = *x;
  } else if (auto h = env("HOME"); h && !h->empty()) {
    config = std::filesystem::path(*h) / ".config";
  } else {
    return std::nullopt;
  }
  std::ifstream in(config / "user-dirs.dirs");
  const std::string prefix = std::string(key) + "=\"";
  for (std::string line; std::getline(in, line);) {
    // The length check refuses a line whose only quote is the opening one, which would otherwise
    // count as the closing one too.
    if (line.rfind(prefix, 0) != 0 || line.size() < prefix.size() + 1 || line.back() != '"') continue;
    std::string value = line.substr(prefix.size(), line.size() - prefix.size() - 1);
    if (value.rfind("$HOME", 0) == 0) {
      auto h = env("HOME");
      if (!h || h->empty()) return std::nullopt;
      value = *h + value.substr(5);
    }
    // The first well-formed line for the key decides: an empty or relative value gives up instead
    // of reading on.
    if (value.empty() || value[0] != '/') return std::nullopt;
    return std::filesystem::path(value);
  }
  return std::nullopt;
}

}  // namespace

std::string recording_base_name(std::string_view title, std::string_view stamp, Clock::WallTime now) {
  std::string time;
  if (is_stamp(stamp)) {
    time = std::string(stamp);
  } else {
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    std::tm tm{};
    gmtime_r(&t, &tm);
    // tm counts years from 1900 and months from 0. The suffix tells this time from a given stamp,
    // which has none.
    time = fmt::format("{:04}-{:02}-{:02} {:02}-{:02} UTC", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                       tm.tm_min);
  }
  return time + " " + title_part(title);
}

std::filesystem::path product_folder(const EnvReader& env, bool videos) {
  const char* const leaf = videos ? "Videos" : "Music";
  if (auto base = env("USERPROFILE")) return std::filesystem::path(*base) / leaf / kProductFolder;
  if (auto dir = user_dirs_entry(env, videos ? "XDG_VIDEOS_DIR" : "XDG_MUSIC_DIR")) return *dir / kProductFolder;
  if (auto h = env("HOME"); h && !h->empty()) return std::filesystem::path(*h) / leaf / kProductFolder;
  std::error_code ec;
  return std::filesystem::temp_directory_path(ec) / leaf / kProductFolder;
}

std::filesystem::path recordings_dir_music() { return product_folder(env_get, false); }
std::filesystem::path recordings_dir_videos() { return product_folder(env_get, true); }

bool is_recording_folder(const std::filesystem::path& path) {
  return is_inside_folders(path, {recordings_dir_music(), recordings_dir_videos()});
}

bool is_inside_folders(const std::filesystem::path& path, std::initializer_list<std::filesystem::path> roots) {
  std::error_code ec;
  // canonical resolves links and ".." and fails for a path that does not exist, which then counts
  // as outside.
  const auto target = std::filesystem::canonical(path, ec);
  if (ec) return false;
  for (const auto& root : roots) {
    const auto base = std::filesystem::canonical(root, ec);
    if (ec) continue;
    auto b = base.begin(), t = target.begin();
    for (; b != base.end() && t != target.end() && *b == *t; ++b, ++t) {
    }
    // The whole root was matched, so the path is the root or lies below it; /a/Music2 fails
    // against /a/Music because whole components are compared.
    if (b == base.end()) return true;
  }
  return false;
}

RecordingPaths recording_paths(const std::string& name, const std::filesystem::path& music_dir,
                               const std::filesystem::path& videos_dir) {
  RecordingPaths p;
  p.folder = music_dir / name;
  for (int k = 1;; ++k) {
    // Only the file names get the number; the folder stays music_dir/name.
    p.base = k == 1 ? name : fmt::format("{} ({})", name, k);
    p.movie = p.folder / (p.base + ".mov");
    p.mix = p.folder / (p.base + " - mix.wav");
    p.daw = p.folder / (p.base + " - DAW and app audio.wav");
    p.voices = p.folder / (p.base + " - other voices.wav");
    p.mic = p.folder / (p.base + " - my microphone.wav");
    p.reels = videos_dir / (p.base + " - reels.mov");
    bool taken = false;
    for (const auto& f : {p.movie, movie_index_path(p.movie), p.mix, p.daw, p.voices, p.mic, p.reels,
                          movie_index_path(p.reels)}) {
      std::error_code ec;
      // symlink_status does not follow links, so a link whose target is gone still takes the name.
      taken = taken || std::filesystem::symlink_status(f, ec).type() != std::filesystem::file_type::not_found;
    }
    if (!taken) return p;
  }
}

bool is_recording_media_name(std::string_view file_name, std::string_view base) {
  const size_t dot = file_name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  const std::string_view ext = file_name.substr(dot + 1);
  if (ext != "wav" && ext != "mov") return false;
  if (file_name.substr(0, base.size()) != base) return false;
  // The check above ensures that base is no longer than the name, so substr can't throw. Base "X"
  // accepts "X - mix.wav" but not "X (2) - mix.wav", which belongs to base "X (2)".
  const std::string_view rest = file_name.substr(base.size());
  return rest == ".mov" || rest.substr(0, 3) == " - ";
}

}  // namespace hv::recording
