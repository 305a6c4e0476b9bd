// Installing the DAW plug-in bundles of the managed installation into the
// folders music hosts scan system-wide. The ordinary program asks for the
// rights (cmd_install_plugin); the elevated copy in the plug-in start mode
// copies each bundle beside its place and swaps it in, so the bundle's name
// never holds a half-copied bundle (install_plugin_mode). [worker]; the start
// mode runs alone in its process, before any window.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "desktop/update/install_layout.h"
#include "platform/install/elevation.h"

namespace hv::update {

inline constexpr std::chrono::seconds kPluginModeLimit{60};
inline constexpr const char* kInUseText = "Close your DAW (it has the plugin open), then press Install plugin again.";
// Answered when the program's "plugin" folder has no VST3 bundle.
std::string no_plugin_text();

struct PluginTarget {
  std::filesystem::path folder;
  std::string bundle;  // "HalvernSession.vst3"
  bool operator==(const PluginTarget&) const = default;
};

// The VST3 target, then the CLAP target.
std::vector<PluginTarget> plugin_targets(const InstallLayout& layout);

struct BundleResult {
  enum class Kind { kInstalled, kInUse, kFailed };
  Kind kind;
  std::string error;  // kFailed
};

// The "plugin" member of "setup.json" when it is text, else empty.
std::string setup_plugin_version(const InstallLayout& layout);

// Starts the plug-in start mode with administrator rights: the installation's
// plug-in version, or the no-plugin, not-managed, elevation, in-use or
// copy-failed text.
Result<std::string, std::string> cmd_install_plugin(const InstallLayout& layout, platform::Elevator& elevator);

// "--install-plugin": 0 every bundle found was installed, 1 a copy failed,
// 2 not the managed installation (logged), 3 a bundle is in use.
int install_plugin_mode(const InstallLayout& layout);
int install_plugin_mode();

// `bundle` directly in `source_folder`, else in one of its subfolders.
std::optional<std::filesystem::path> find_bundle_source(const std::filesystem::path& source_folder,
                                                        const std::string& bundle);

// Copies `source` to ".<bundle>.new" beside the target and swaps it in,
// keeping the old bundle as ".<bundle>.old" until the swap succeeded.
BundleResult install_bundle(const InstallLayout& layout, const std::filesystem::path& source,
                            const PluginTarget& target);

}  // namespace hv::update
