// Environment switches and the per-user data folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace hv {

// The application identifier: the name of the per-user data folder.
inline constexpr const char* kAppIdentifier = "app.halvern.session";

// The variable's value, or nullopt when unset. Callers that treat a variable
// as a switch read it once, at first use, and keep the answer.
std::optional<std::string> env_get(const char* name);

// The per-user data folder: "APPDATA" joined with the application identifier
// when set, else the XDG config folder ("XDG_CONFIG_HOME", or "HOME"/.config)
// joined with it, else the identifier alone (relative). Not created here.
std::filesystem::path app_data_dir();

// The per-user local data folder (large files that stay on this computer):
// "LOCALAPPDATA" joined with the identifier when set, else the XDG data
// folder ("XDG_DATA_HOME", or "HOME"/.local/share) joined with it, else the
// identifier alone. Not created here.
std::filesystem::path local_data_dir();

}  // namespace hv
