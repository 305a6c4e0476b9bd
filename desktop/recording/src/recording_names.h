// The names of a recording's files and the product folders.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace hv::recording {

// Largest render block a Playback message carries; longer blocks are sent in pieces.
inline constexpr size_t kRecBlockFrames = 2048;

struct RecordingPaths {
  std::string base;  // the files' common name: N, or N + " (k)"
  std::filesystem::path folder, movie, mix, daw, voices, mic, reels;
};

// The paths of a recording named `name` in folder `music_dir`/`name` and
// reels in `videos_dir`, under the first of N, N (2), N (3), ... of which no
// file (a movie's index included) exists yet.
RecordingPaths recording_paths(const std::string& name, const std::filesystem::path& music_dir,
                               const std::filesystem::path& videos_dir);

// Whether `file_name` is a ".wav" or ".mov" file of the recording `base`:
// base + ".mov" or base + " - " and more.
bool is_recording_media_name(std::string_view file_name, std::string_view base);

// The two product folders from an environment reader (nullopt: unset) and
// the user-dirs file's text, when there is one.
using EnvReader = std::function<std::optional<std::string>(const char*)>;
std::filesystem::path product_folder(const EnvReader& env, bool videos);

// Whether the canonical form of `path` lies in (or is) the canonical form of
// one of `roots`, compared component by component.
bool is_inside_folders(const std::filesystem::path& path, std::initializer_list<std::filesystem::path> roots);

}  // namespace hv::recording
