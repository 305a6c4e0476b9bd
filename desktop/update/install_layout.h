// Where the installation pieces live: the managed installation, the
// program's own file, the staging folders of an update, the system-wide and
// per-user plug-in folders and the process list. The program uses
// shipped_install_layout(); tests hand in temporary folders and their own
// owner, key and file operations.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <system_error>

#include "desktop/update/sshsig.h"

namespace hv::update {

inline constexpr const char* kProgramFileName = "HalvernSession";
inline constexpr const char* kSetupJsonName = "setup.json";
inline constexpr const char* kPluginFolderName = "plugin";
inline constexpr const char* kVst3BundleName = "HalvernSession.vst3";
inline constexpr const char* kClapBundleName = "HalvernSession.clap";

struct InstallLayout {
  // The managed installation (a build setting): "HalvernSession",
  // "setup.json" and "plugin". It must belong to `owner` and be writable by
  // nobody else, or a user could change what the elevated copy runs.
  std::filesystem::path managed_dir;
  // The running program's file; empty: read from /proc/self/exe.
  std::filesystem::path program_file;
  // The user's cache folder, where the unelevated side stages an update.
  std::filesystem::path user_cache;
  // The protected staging root of the elevated side.
  std::filesystem::path protected_root;
  // Folders that music hosts scan system-wide ("vst3", "clap" below it).
  std::filesystem::path system_plugin_root;
  // The user's home folder (per-user plug-in folders), none when unset.
  std::optional<std::filesystem::path> home;
  // The user's data folder, holding a per-user program folder.
  std::filesystem::path user_data;
  std::filesystem::path proc_root = "/proc";
  // The owner the managed installation and the protected root must have.
  uid_t owner = 0;
  // The key installers are signed with; none: installers are refused.
  std::optional<SshPublicKey> installer_key;
  // Renames a file or folder; a seam for the "in use" tests.
  std::function<std::error_code(const std::filesystem::path&, const std::filesystem::path&)> rename;
};

// The program's layout: HV_MANAGED_INSTALL_DIR ("/opt/halvern-session"),
// the cache folder from XDG_CACHE_HOME or HOME, "/var/lib/halvern-session/staging",
// "/usr/lib", the data folder from XDG_DATA_HOME or HOME, root as owner and
// the built-in update key.
InstallLayout shipped_install_layout();

// std::filesystem::rename with its error code.
std::error_code rename_path(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace hv::update
