// The plug-in's per-user store "ui.txt": one "key=value" line per entry, in
// the folder "Halvern Session" of the user's application-data folder. It
// holds the sessions this user joined from a plug-in here
// ("recent_sessions", newest first, at most 10) and the editor's zoom
// ("scale"). Free functions without state; [any] thread. Every read opens
// the file afresh; every write rewrites it whole through a temporary file
// and a rename, so a crash or a second instance never leaves half a file.
// Without a folder the store is off: reads give nothing, writes are dropped.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace hv::plugin {

inline constexpr size_t kMaxRecentSessions = 10;

// "APPDATA"/"Halvern Session" when "APPDATA" is set, else the same folder
// in the XDG config folder; empty when neither is known.
std::filesystem::path uiFolder();
// Every well-formed entry, by key. Lines of 256 bytes or more, without "=",
// or with a key of 64 bytes or more are skipped; a CR before the LF is
// dropped; a later line wins.
std::map<std::string, std::string> readUiFile();
std::string uiValue(std::string_view key, std::string_view fallback);
// Sets one entry and rewrites the file sorted by key. Failures are silent.
void saveUiValue(std::string_view key, std::string_view value);
std::vector<std::string> loadRecentSessions();
// Moves a valid session id to the front of the recent list.
void rememberRecentSession(std::string_view sid);
bool isRecentSession(std::string_view sid);

}  // namespace hv::plugin
