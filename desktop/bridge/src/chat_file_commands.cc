/*
 * Opens chat links, shows and starts file downloads, and computes the SHA-256 of an upload that
 * arrives in pieces. The hashing keeps state between calls: app.chat_hashes maps a filtered key to
 * a running hash, which the first piece creates, later pieces extend under the table's lock, and
 * the piece marked done removes and finishes. Pieces of one key must therefore arrive in file
 * order, the done one last. The registration at the end decodes the arguments and hands them to
 * the command functions above it.
 */
#include "desktop/bridge/chat_file_commands.h"

#include <nlohmann/json.hpp>

#include <map>
#include <memory>
#include <system_error>
#include <thread>

#include "desktop/bridge/open_web_url.h"
#include "desktop/bridge/src/app_entry.h"
#include "desktop/bridge/core/sync_args.h"
#include "desktop/service/calls/chat_save.h"
#include "desktop/service/calls/chat_text_rules.h"
#include "platform/file_manager/file_manager.h"

namespace hv::bridge {
namespace {

using nlohmann::json;
using HashTable = std::map<std::string, std::shared_ptr<shell::ChatHash>>;

// Longer keys are cut here, so two keys that agree in their first 40 letters and digits share one
// running hash.
constexpr size_t kChatHashKeyMaxLen = 40;
constexpr auto kFileManagerWait = std::chrono::seconds(5);
// The ranges are written out so that the answer does not depend on the locale, and bytes above 127
// simply fail the test.
bool ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

}  // namespace

// Filters first and counts only what is kept: "a1-b2/c3" becomes "a1b2c3", the same key as a
// header that already reads "a1b2c3". A header without letters or digits gives the empty key.
std::string chat_hash_key(std::string_view header) {
  std::string key;
  for (char c : header) {
    if (key.size() == kChatHashKeyMaxLen) break;
    if (ascii_alnum(c)) key.push_back(c);
  }
  return key;
}

// The header, body type and size are checked before the table is touched, so a piece refused for
// one of them leaves the running hash as it was.
BodyResult cmd_chat_hash(shell::App& app, const Request& call) {
  const std::optional<std::string_view> header = call.header_text("x-key");
  if (!header) return BodyResult::error("missing x-key");
  const std::string key = chat_hash_key(*header);
  // Exactly "1" ends the upload. An absent header or any other text leaves the hash open for more
  // pieces.
  const bool last = call.header_text("x-done") == std::optional<std::string_view>("1");
  if (!call.is_raw()) return BodyResult::error("expected bytes");
  const ByteSpan piece = call.raw_bytes();
  if (piece.size() > kChatHashPieceMaxLen) return BodyResult::error("slice too big");

  std::shared_ptr<shell::ChatHash> finished;
  // Lookup, update and removal share one lock, so two calls with the same key cannot work on its
  // state at the same time.
  const bool taken = app.chat_hashes.with([&](HashTable& table) {
    auto it = table.find(key);
    if (it == table.end()) {
      // The limit is tested only for a key not yet in the table, so uploads already under way can
      // go on when it is reached.
      if (table.size() > kChatHashOpenMax) return false;
      it = table.emplace(key, std::make_shared<shell::ChatHash>()).first;
    }
    service::chat_hash_update(it->second->state, piece);
    if (last) {
      // Taking the pointer out before the erase keeps the hash alive, so that it can be finished
      // below without holding the lock.
      finished = std::move(it->second);
      table.erase(it);
    }
    return true;
  });
  if (!taken) return BodyResult::error("too many uploads at once");
  if (!finished) return BodyResult::none();
  return BodyResult::value(json{{"sha256", service::chat_hash_finish(finished->state)}});
}

// Frees the place of an upload that will not send its done piece. Erasing a key that is not in the
// table does nothing.
void cmd_chat_hash_drop(shell::App& app, std::string_view key) {
  app.chat_hashes.with([&](HashTable& table) { table.erase(std::string(key)); });
}

Status<std::string> cmd_chat_open_link(std::string_view url) {
  if (!service::chat_link_allowed(url)) return std::string("That link can't be opened.");
  desktop_open(url);
  return {};
}

// The given path serves only to look up a saved download, and what is shown is the path the
// download list returns. The error_code form of exists does not throw, and a failed check counts
// as a missing file.
Status<std::string> cmd_chat_show_file(shell::App& app, const std::filesystem::path& path) {
  std::error_code ec;
  const std::optional<std::filesystem::path> saved = app.chat->downloads.find_saved(path);
  if (!saved || !std::filesystem::exists(*saved, ec)) return std::string("That file is no longer there.");
  // The file manager may take a while to answer (kFileManagerWait at most);
  // only quitting waits for it.
  (void)app.threads.spawn("", [file = *saved] {
    // When the file manager cannot show the item, its folder is opened instead. The path was
    // captured by value because the thread can outlive the command.
    if (!platform::file_manager_show_item(file, kFileManagerWait)) desktop_open(file.parent_path().string());
  });
  return {};
}

BodyResult cmd_chat_download(shell::App& app, std::string_view fid, std::string_view name, uint64_t size,
                             std::optional<std::string_view> mode) {
  auto started = service::chat_save_download(*app.chat, fid, name, size, mode);
  if (!started) return BodyResult::error(started.error());
  return BodyResult::value(*started);
}

void add_chat_file_commands(Dispatcher& dispatcher) {
  const EntryGroup d(dispatcher, EntryKind::kSyncFrame);
  // Opening a link needs no App, so this entry decodes and reports faults itself and does not
  // depend on the app being ready.
  d.set_entry("chat_open_link", [](Request request) {
    SyncArgs args(request);
    const auto url = args.take<std::string>("url");
    if (args.fail_if_faulted(request)) return;
    request.answer(from_status(cmd_chat_open_link(url)));
  });
  d.set_entry("chat_show_file", app_entry([](shell::App& app, SyncArgs& args, const Request&) {
                const auto path = args.take<std::string>("path");
                if (!args.ok()) return BodyResult::none();
                return from_status(cmd_chat_show_file(app, path));
              }));
  d.set_entry("chat_download", app_entry([](shell::App& app, SyncArgs& args, const Request&) {
                const auto fid = args.take<std::string>("fid");
                const auto name = args.take<std::string>("name");
                const auto size = args.take<uint64_t>("size");
                const auto mode = args.take<std::optional<std::string>>("mode");
                if (!args.ok()) return BodyResult::none();
                // The mode is passed as a view of the local string, which stays valid only until
                // this call returns.
                return cmd_chat_download(app, fid, name, size, mode ? std::optional<std::string_view>(*mode)
                                                                  : std::nullopt);
              }));
  d.set_entry("chat_hash",
              raw_entry([](shell::App& app, const Request& request) { return cmd_chat_hash(app, request); }));
  d.set_entry("chat_hash_drop", app_entry([](shell::App& app, SyncArgs& args, const Request&) {
                const auto key = args.take<std::string>("key");
                if (args.ok()) cmd_chat_hash_drop(app, key);
                return BodyResult::none();
              }));
}

}  // namespace hv::bridge
