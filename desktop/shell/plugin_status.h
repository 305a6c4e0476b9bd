// What the interface learns about the DAW plug-in and the program: which
// plug-in versions exist (installed, shipped with this installation,
// offered by the last verified update list, loaded by a music host that
// reported within 10 s) and the advice that follows, the plug-in copies on
// this computer, installing the shipped plug-in, and the program's own
// facts. Sources that are missing or unreadable count as none.
//
// Threads: [any]; cmd_plugin_install waits for the elevated installer.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <filesystem>
#include <optional>
#include <string>

#include "base/result.h"
#include "desktop/update/install_layout.h"
#include "platform/install/elevation.h"

namespace hv::shell {

inline constexpr const char* kPluginVersionFile = "plugin-version.txt";
inline constexpr const char* kManifestPluginFile = "manifest-plugin.txt";

// The shipped plug-in version of "setup.json" when there is one, else
// "plugin-version.txt" of `data_dir` trimmed, else "".
std::string plugin_version_read(const update::InstallLayout& layout, const std::filesystem::path& data_dir);

// "ver" of the app link's plug-in report when the plug-in reported within
// the last 10 s ("seen_ms" a whole number up to 9999), else "".
std::string plugin_loaded_version(const nlohmann::json& applink_status);

// The running music hosts joined with " and "; none when none runs.
std::optional<std::string> daws_holding_plugin(const update::InstallLayout& layout);

// Body of "plugin_status": the app link's plug-in report (`applink_status`,
// {"seen_ms": null} when none) with "installed", "loaded", "bundled",
// "advice", "advice_version" and "restart_daw" added.
nlohmann::json cmd_plugin_status(const nlohmann::json& applink_status, const std::optional<std::string>& min,
                                 const update::InstallLayout& layout, const std::filesystem::path& data_dir);

// Body of "plugin_copies": [{"path", "version"}] of every bundle found.
nlohmann::json cmd_plugin_copies(const update::InstallLayout& layout);

// Body of "plugin_install": {"status": "installed", "version", "restart": ""};
// when it fails while a music host runs, the sentence that asks to close it.
Result<nlohmann::json, std::string> cmd_plugin_install(const update::InstallLayout& layout,
                                                       platform::Elevator& elevator);

// Body of "app_info".
nlohmann::json cmd_app_info(const update::InstallLayout& layout, const std::filesystem::path& data_dir);

// The app link's last plug-in report ({"seen_ms": null} before the first).
nlohmann::json applink_plugin_status();

// The program's forms: the shipped layout, the per-user data folder, the
// app link's report and the system's elevation.
std::string plugin_version_read();
std::optional<std::string> daws_holding_plugin();
nlohmann::json cmd_plugin_status(const std::optional<std::string>& min);
nlohmann::json cmd_plugin_copies();
Result<nlohmann::json, std::string> cmd_plugin_install();
nlohmann::json cmd_app_info();

}  // namespace hv::shell
