// Stand-in for the desktop end of the local app link until the music-send
// work builds it: applink_start opens nothing and writes no "applink.json";
// applink_remove is the real clean-up (the file is deleted when present).
#pragma once

#include <filesystem>

namespace hv::audio {

inline constexpr const char* kAppLinkFile = "applink.json";

// Would open the loopback listener, write "applink.json" and start "hv-applink".
void applink_start(const std::filesystem::path& data_dir);
// Deletes "applink.json" in `data_dir`; a failure is ignored.
void applink_remove(const std::filesystem::path& data_dir);

}  // namespace hv::audio
