// "perm-state.json" in the per-user data folder: which privacy permissions
// were asked for in which program run ("asked": kind to run id text) and
// whether the introduction was seen ("intro"). Other members survive a
// rewrite; the file is written compactly in place. This least form carries
// the two bodies the dispatcher answers with; the permission rows and
// requests come with the shell's services. [any]
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <filesystem>
#include <string_view>

namespace hv::shell {

std::filesystem::path perm_state_path();
// The file's object; an empty object when missing, unreadable or not an object.
nlohmann::json perm_state_read();
// Sets "asked"[kind] to this run's id; a failed write is ignored.
void perm_state_mark_asked(std::string_view kind);

// Sets "intro" to true; file errors are ignored.
void cmd_permission_intro_done();
// "screen" and "control" are recorded as asked under their name,
// "accessibility" under "control"; "camera" and "microphone" open the
// system's privacy page of that kind where the system has one (none here);
// anything else does nothing.
void cmd_open_permission_settings(std::string_view kind);

}  // namespace hv::shell
