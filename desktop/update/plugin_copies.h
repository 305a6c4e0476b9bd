// What the plug-in installation needs to know about the computer: which
// music hosts run (to ask the user to close them), which plug-in bundles
// exist, and the clean-up of old per-user copies at start-up of the managed
// installation. [worker]; setup_scan_thread on its own thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/update/install_layout.h"

namespace hv::update {

inline constexpr std::string_view kSetupInfoLogTarget = "HalvernSession::setup";

// The display name of a music host's image name ("reaper" gives "REAPER"),
// after trimming and lower-casing; none for anything else.
std::optional<std::string> daw_display_name(std::string_view name);

// The music hosts running now, by display name, sorted and without repeats;
// empty when none runs or the process list can't be read.
std::vector<std::string> running_daws(const InstallLayout& layout);

struct PluginCopy {
  std::string path;
  std::string note;  // "modified <seconds since 1970>", or empty when unknown
  bool operator==(const PluginCopy&) const = default;
};

// The system-wide bundles, then the user's, that exist.
std::vector<PluginCopy> plugin_copies_scan(const InstallLayout& layout);

// The per-user program folder and plug-in bundles that exist, in that order.
std::vector<std::filesystem::path> per_user_copies(const InstallLayout& layout);

// Removes the per-user copies (never a link, never the folder the program
// runs from) when the program runs from a folder with a readable
// "setup.json"; the number removed, each logged.
int setup_scan_thread(const InstallLayout& layout);
void setup_scan_thread();

}  // namespace hv::update
