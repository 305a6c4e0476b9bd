// Privacy permissions for the interface's permissions page: the rows (the
// system's consent for microphone and camera; screen capture and remote
// control need none), marking a kind as asked in this run, opening the
// system's privacy page, and the introduction flag. "perm-state.json" in
// the per-user data folder remembers which kinds were asked for in which
// run ("asked": kind to run id) and whether the introduction was seen
// ("intro"); other members survive a rewrite, and it is written through a
// ".tmp" sibling so a torn write can't lose the flag.
//
// Threads: [any]; the file is read, changed and written without a lock.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "base/result.h"
#include "desktop/video/os_services.h"

namespace hv::shell {

// The system's consent for "microphone" or "webcam".
using ConsentSource = std::function<video::ConsentStatus(std::string_view kind)>;
// Opens the system's privacy page of "camera" or "microphone".
using SettingsOpener = std::function<void(std::string_view kind)>;

std::filesystem::path perm_state_path();
// The file's object; an empty object when missing, unreadable or not an object.
nlohmann::json perm_state_read();
// "asked" of the file; empty when it is missing or not an object.
std::map<std::string, std::string> perm_state_asked();
// Sets "asked"[kind] to this run's id; a failed write is ignored.
void perm_state_mark_asked(std::string_view kind);

// {"intro_done", "platform": "windows", "rows": [microphone, camera, screen, control]}.
nlohmann::json cmd_permission_rows(const ConsentSource& consent = video::privacy_consent_status);
// Records a known kind as asked; opens nothing.
void cmd_permission_request(std::string_view id);
// "camera" and "microphone" open the system's page; "screen", "control"
// and "accessibility" (as "control") are recorded as asked.
void cmd_open_permission_settings(std::string_view kind,
                                  const SettingsOpener& open = video::open_privacy_settings);
// Sets "intro" to true; file errors are ignored.
void cmd_permission_intro_done();
// Always "Only needed on macOS".
Status<std::string> cmd_reset_screen_permission();
// {"exe", "microphone", "camera", "mic_note", "cam_note"} with the states'
// names ("Granted", "NotDetermined", "Denied", "NotNeeded").
nlohmann::json cmd_perm_diagnostics(const ConsentSource& consent = video::privacy_consent_status);

}  // namespace hv::shell
