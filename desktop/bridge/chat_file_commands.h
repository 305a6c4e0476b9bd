// The chat's file commands that answer on the shell's main thread: opening
// a link of a chat message in the browser, showing a saved download in the
// file manager, starting a download into the Downloads folder, and hashing
// a file the page is about to upload piece by piece (one SHA-256 state per
// key in App, at most 33 open).
//
// Nothing here goes through a shell: links and folders go to the desktop's
// opener as one argument, files to the file manager over the session bus
// (on a short thread of its own, so the main thread never waits on it).
// [main]: the digest table's lock is held while one piece is hashed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/bridge/core/body_result.h"
#include "desktop/bridge/core/dispatcher.h"
#include "desktop/bridge/core/request.h"
#include "desktop/service/calls/chat_hash.h"
#include "desktop/shell/app.h"

namespace hv::shell {

// One open digest of App's table.
struct ChatHash {
  service::ChatHashState state;
};

}  // namespace hv::shell

namespace hv::bridge {

// The largest piece chat_hash takes, and how many digests may be open
// before a new key is refused (one more is then open at most).
inline constexpr size_t kChatHashPieceMaxLen = 8 * 1024 * 1024;
inline constexpr size_t kChatHashOpenMax = 32;

// The first 40 ASCII letters and digits of `header`, in order.
std::string chat_hash_key(std::string_view header);

// One piece of the call's raw bytes under "x-key", the last when "x-done"
// is exactly "1": null, or {"sha256": 64 lower-case hex digits} for the
// last. Fails with "missing x-key", "expected bytes", "slice too big" or
// "too many uploads at once", changing no digest.
BodyResult cmd_chat_hash(shell::App& app, const Request& call);
// Drops the digest stored under `key` exactly as given, if any.
void cmd_chat_hash_drop(shell::App& app, std::string_view key);

// Opens `url` in the browser when the chat's link rule lets it through;
// "That link can't be opened." otherwise, and nothing starts.
Status<std::string> cmd_chat_open_link(std::string_view url);

// Shows `path` in the file manager when a chat download saved it in this
// run and it still exists; "That file is no longer there." otherwise.
// Without a file manager on the session bus the file's folder is opened.
Status<std::string> cmd_chat_show_file(shell::App& app, const std::filesystem::path& path);

// Starts saving file `fid` into the Downloads folder: {"started": true},
// {"busy": true} or {"clash": name}; the save's failure text otherwise.
BodyResult cmd_chat_download(shell::App& app, std::string_view fid, std::string_view name, uint64_t size,
                             std::optional<std::string_view> mode);

// Installs chat_open_link, chat_show_file, chat_download, chat_hash and chat_hash_drop.
void add_chat_file_commands(Dispatcher& dispatcher);

}  // namespace hv::bridge
