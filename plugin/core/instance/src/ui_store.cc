/*
 * Keeps small per-user settings in one text file and builds the recent-session list on top of it
 * as a single comma-separated value. There is no cache: a lookup parses the whole file, and a save
 * parses it, changes one entry and writes everything back. The recent list goes through the same
 * two calls, so it follows the same line limits.
 */
#include "plugin/core/instance/src/ui_store.h"

#include <fstream>
#include <system_error>

#include "base/env.h"
#include "base/file_io.h"
#include "plugin/service/session_link.h"

namespace hv::plugin {
namespace {

constexpr char kUiFileName[] = "ui.txt";
constexpr char kRecentKey[] = "recent_sessions";
// A full recent list has to fit: ten 22-character ids with nine commas are 229 characters, and the
// key with its "=" adds 16, which makes 245.
constexpr size_t kMaxLineLen = 255;
constexpr size_t kMaxKeyLen = 63;

}  // namespace

std::filesystem::path uiFolder() {
  constexpr char kFolder[] = "Halvern Session";
  if (auto appdata = env_get("APPDATA")) return std::filesystem::path(*appdata) / kFolder;
  if (auto xdg = env_get("XDG_CONFIG_HOME"); xdg && !xdg->empty()) return std::filesystem::path(*xdg) / kFolder;
  if (auto home = env_get("HOME"); home && !home->empty()) {
    return std::filesystem::path(*home) / ".config" / kFolder;
  }
  return {};
}

std::map<std::string, std::string> readUiFile() {
  std::map<std::string, std::string> entries;
  const auto folder = uiFolder();
  if (folder.empty()) return entries;
  std::ifstream in(folder / kUiFileName, std::ios::binary);
  std::string line;
  // A file that could not be opened fails the first test, so a missing file gives an empty map.
  while (in && std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line.size() > kMaxLineLen) continue;
    // Split at the first "=", so a value may itself contain that character.
    const size_t eq = line.find('=');
    if (eq == std::string::npos || eq > kMaxKeyLen) continue;
    entries[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return entries;
}

std::string uiValue(std::string_view key, std::string_view fallback) {
  const auto entries = readUiFile();
  const auto it = entries.find(std::string(key));
  return it == entries.end() ? std::string(fallback) : it->second;
}

void saveUiValue(std::string_view key, std::string_view value) {
  const auto folder = uiFolder();
  if (folder.empty()) return;
  std::error_code ignored;
  std::filesystem::create_directory(folder, ignored);
  // The write replaces the whole file, so the other entries must be read first; lines the reader
  // skips are lost with this save.
  auto entries = readUiFile();
  entries[std::string(key)] = std::string(value);
  std::string text;
  for (const auto& [k, v] : entries) text += k + "=" + v + "\n";
  (void)write_file_atomic(folder / kUiFileName, text);
}

std::vector<std::string> loadRecentSessions() {
  const std::string value = uiValue(kRecentKey, "");
  std::vector<std::string> ids;
  size_t start = 0;
  while (ids.size() < kMaxRecentSessions) {
    const size_t comma = value.find(',', start);
    const std::string_view piece =
        std::string_view(value).substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    // Pieces that are not valid ids are passed over and do not count towards the limit.
    if (isValidSessionId(piece)) ids.emplace_back(piece);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return ids;
}

void rememberRecentSession(std::string_view sid) {
  if (!isValidSessionId(sid)) return;
  std::string value(sid);
  size_t added = 0;
  for (const auto& id : loadRecentSessions()) {
    // The id itself already stands in front, so it is skipped here and at most nine others follow.
    // Remembering B in "A,B,C" gives "B,A,C".
    if (id == sid || added >= kMaxRecentSessions - 1) continue;
    value += "," + id;
    ++added;
  }
  saveUiValue(kRecentKey, value);
}

bool isRecentSession(std::string_view sid) {
  // An invalid id can't be in the list, so this answers without opening the file.
  if (!isValidSessionId(sid)) return false;
  for (const auto& id : loadRecentSessions()) {
    if (id == sid) return true;
  }
  return false;
}

}  // namespace hv::plugin
