// The shell's side of program updates: fetching and verifying the signed
// update list, the answer of "update_check" (and of the periodic check that
// raises "update-available"), installing an offered installer through the
// installation's elevated start, and the bookkeeping after an update. The
// update list names installers per platform ("win", "mac"); a platform it
// names none for is offered no installer.
//
// Threads: [any]; checks and installs block on the service and the installer.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "base/result.h"
#include "desktop/service/calls/api_client.h"
#include "desktop/update/install_layout.h"
#include "desktop/update/update_list.h"
#include "platform/install/elevation.h"

namespace hv::shell {

class App;

inline constexpr const char* kInstallerPlatform = "linux";

// Everything a check or an installation reaches, handed in by the caller
// (the program: update_sources_of).
struct UpdateSources {
  std::shared_ptr<const service::ApiClient> api;
  std::optional<update::SshPublicKey> key;  // the built-in update key
  update::InstallLayout layout;
  std::filesystem::path data_dir;
  std::string platform = kInstallerPlatform;
  std::string loaded_plugin;  // plugin_loaded_version of the app link's report; empty: none
  std::shared_ptr<platform::Elevator> elevator;  // starts the installer with administrator rights
  int64_t now_unix_s = 0;
};

// The program's sources: App's client, the built-in key, the shipped layout
// and data folder, the app link's report and the system's time.
UpdateSources update_sources_of(App& app);

// The verified list, or "none_published" (404) or another error text.
Result<update::VerifiedUpdateList, std::string> update_fetch_manifest(const UpdateSources& sources);

// The installer entry of `platform` ("win" or "mac") when its name carries a version.
std::optional<update::FileRef> update_installer_ref(const update::Manifest& manifest, std::string_view platform);

// {"current", "notes", "plugin", "revoked", "status", "version"} or one of
// the error and up-to-date answers; never fails.
nlohmann::json check_for_updates(const UpdateSources& sources);

// Body of "update_install": the list's version once the installer runs, or
// the text that stopped it.
Result<std::string, std::string> cmd_update_install(const UpdateSources& sources);

// The bodies of "update_check" and "update_install" over the program's sources.
nlohmann::json cmd_update_check(App& app);
Result<std::string, std::string> cmd_update_install(App& app);

// One check of the program's sources; raises "update-available" with the
// result when an update is offered or this version is revoked.
void update_check_once(App& app);
// "hv-update-check": update_check_once 30 s after start, then every 14,400 s.
// Both run among App's threads.
void update_check_start(App& app);
// Ends the program 0.5 s after an installer was started.
void update_restart_thread(App& app);
// The bookkeeping 8 s after start (none when App stops before).
void update_memory_thread(App& app, bool post_update);

}  // namespace hv::shell
