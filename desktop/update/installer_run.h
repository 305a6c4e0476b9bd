// Installing an update in two processes. update_run_installer runs in the
// ordinary program: it checks a downloaded installer, stages it in the
// user's cache folder and starts the managed installation's program with
// administrator rights in the setup start mode, waiting for its exit code.
// run_setup_mode is that elevated copy: it trusts nothing it is given, reads
// and checks the installer again, copies the checked bytes into a folder
// only root can open and starts the installer there. Also the helpers the
// plug-in installation and the start-up runtime check share. [worker]; the
// setup mode runs alone in its process, before any window.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/json_reader.h"
#include "base/result.h"
#include "base/service_domain.h"
#include "desktop/update/install_layout.h"
#include "desktop/update/version.h"
#include "platform/install/elevation.h"

namespace hv::update {

inline constexpr std::string_view kSetupLogTarget = "HalvernSession::setup::win";
inline constexpr const char* kStagingPrefix = "halvern-update-";
inline constexpr const char* kProtectedTempName = "staging";
inline constexpr uint64_t kMaxInstallerLen = 536870912;
inline constexpr uint64_t kMaxInstallerSignatureLen = 65536;
inline constexpr std::chrono::seconds kSetupModeLimit{120};

inline constexpr std::string_view kDeclinedText = "Windows did not allow it (the permission prompt was declined).";
// Answered when this copy is not the managed installation.
std::string not_managed_text();

// "halvern-update-" and 16 lower-case hexadecimal digits of a fresh random number.
std::string staging_folder_name();

// The folder of the running program's file: the system's text when its path
// can't be read, "no install folder" when it has no parent.
Result<std::filesystem::path, std::string> program_dir(const InstallLayout& layout);

// The canonical managed installation folder when the program runs from it:
// same canonical folder, "setup.json" a plain file there, the folder owned by
// the layout's owner and writable by nobody else. Else the not-managed text
// (the system's text when the program's own folder can't be resolved).
Result<std::filesystem::path, std::string> managed_install_dir(const InstallLayout& layout);

// "setup.json" of the program's folder; none when missing, unreadable or not JSON.
std::optional<JsonValue> setup_json_read(const InstallLayout& layout);
// Its "version" member when that is a version text.
std::optional<Version> setup_json_version(const JsonValue& setup);

// The system folder for the program's protected data: "/var/lib/halvern-session".
std::filesystem::path windows_dir();

// Runs `program` with administrator rights and waits at most `limit`: its
// exit code, the declined text or "timed out".
Result<uint32_t, std::string> run_elevated(platform::Elevator& elevator, const std::filesystem::path& program,
                                           const std::vector<std::string>& args,
                                           std::optional<std::chrono::seconds> limit);

// Creates the last component of `path` with mode 0700; fails with the
// system's text, also when it exists.
Status<std::string> create_protected_dir(const std::filesystem::path& path);

// The unelevated half: name rule, signature, staging, then the setup start
// mode through `elevator` with a limit of 120 s. The staging folder stays.
Status<std::string> update_run_installer(const InstallLayout& layout, platform::Elevator& elevator,
                                         std::string_view installer_name, ByteSpan installer,
                                         std::string_view signature);

// The elevated half, for "--run-setup" installer signature version: 0 when
// the installer was started, 2 for every failure (logged).
int run_setup_mode(const InstallLayout& layout, const std::string& installer_path,
                   const std::string& signature_path, const std::string& asking_version);
// The same with the shipped layout.
int run_setup_mode(const std::string& installer_path, const std::string& signature_path,
                   const std::string& asking_version);

}  // namespace hv::update
