// The names of the applications offered for sound sharing: the display name
// of an executable path, the order of the offered list and the lookup of the
// chosen entry. Pure functions. [any]
//
// The list entries belong to the sound capture; the templates here take any
// entry type with `id` and `name` text members.
#pragma once

#include <algorithm>
#include <compare>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hv::video {

// The short name shown for the program at `path` (UTF-8): a friendly name
// for a few well-known programs and the Linux music hosts, otherwise the file name without ".exe",
// ".EXE" or ".app" and with its first character in upper case. A path that
// ends with a separator gives an empty name.
std::string app_display_name(std::string_view path);

// A music host's Linux build known by its executable's file name as /proc
// shows it (in any case, with or without a version after the name:
// "ardour-7.3.0~ds0", its process name "ardour-7.3.0~ds", "Waveform13",
// "muse4"): the name its maker gives it and its lower-case DAW name.
struct LinuxMusicHost {
  std::string_view display;
  std::string_view daw;
};
std::optional<LinuxMusicHost> linux_music_host(std::string_view path);

// The order of two display names: their Unicode lower-case forms compared
// byte by byte, a prefix before the longer name.
std::strong_ordering sound_app_order(std::string_view a, std::string_view b);

// Whether two application ids are equal with ASCII letters compared without
// regard to case (every other byte exactly).
bool app_id_equal(std::string_view a, std::string_view b);

// Sorts the offered list by display name, keeping the order of equal names.
template <class App>
void sort_sound_apps(std::vector<App>& apps) {
  std::stable_sort(apps.begin(), apps.end(),
                   [](const App& a, const App& b) { return sound_app_order(a.name, b.name) < 0; });
}

// The first entry whose id equals `id` (see app_id_equal); the others are dropped with the list.
template <class App>
std::optional<App> find_app_by_id(std::vector<App> apps, std::string_view id) {
  for (App& app : apps) {
    if (app_id_equal(app.id, id)) return std::move(app);
  }
  return std::nullopt;
}

}  // namespace hv::video
