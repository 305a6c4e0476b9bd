/*
 * Keeps a bounded record of session ids with the time each was first seen, stored as a JSON
 * object. Loading gives an empty set when the file is absent or unusable, but still sets the path
 * that later saves need. Remembering an id updates memory first and then replaces the file through
 * a synced temporary one, so a reader meets the old content or the new, never half of it.
 */
#include "desktop/e2e/pins.h"

#include <fcntl.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <system_error>

#include "base/file_io.h"
#include "base/json.h"
#include "base/utf8.h"

namespace hv::e2e {
namespace {

// Writes the whole text and syncs it; false on any failure.
bool write_synced(const std::filesystem::path& path, std::string_view text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = true;
  for (size_t done = 0; ok && done < text.size();) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n > 0) {
      done += size_t(n);
    } else if (n < 0 && errno == EINTR) {
      // An interrupted write is retried from the same offset; a result of 0 counts as failure, so
      // the loop can't spin.
      continue;
    } else {
      ok = false;
    }
  }
  ok = ::fsync(fd) == 0 && ok;
  // close stands on the left so that it runs even after a failed write or sync.
  return ::close(fd) == 0 && ok;
}

}  // namespace

std::optional<std::map<std::string, uint64_t>> e2e_pins_parse(std::string_view text) {
  auto doc = json_parse(text);
  if (!doc || !doc->is_object()) return std::nullopt;
  std::map<std::string, uint64_t> out;
  for (auto it = doc->begin(); it != doc->end(); ++it) {
    // One value that isn't an unsigned integer rejects the whole document, not just its entry.
    if (!it->is_number_unsigned()) return std::nullopt;
    out[it.key()] = it->get<uint64_t>();
  }
  return out;
}

std::string e2e_pins_serialize(const std::map<std::string, uint64_t>& entries) {
  nlohmann::json doc = nlohmann::json::object();
  for (const auto& [id, t] : entries) doc[id] = t;
  return json_compact(doc);
}

SessionPins e2e_pins_load(const std::filesystem::path& data_dir) {
  SessionPins pins;
  pins.path = data_dir / kPinsFile;
  auto text = read_file(pins.path, kPinsMaxFileLen);
  if (!text) return pins;
  if (auto entries = e2e_pins_parse(*text)) pins.entries = std::move(*entries);
  return pins;
}

void e2e_pins_remember(SessionPins& pins, std::string_view session_id, uint64_t now_s) {
  // JSON can't hold a non-UTF-8 name, so such an id is not recorded either.
  if (pins.contains(session_id) || session_id.size() > kPinsMaxIdLen || !utf8_valid(session_id)) return;
  pins.entries.emplace(std::string(session_id), now_s);
  // A loop, since a loaded file may hold more than one entry too many. The new id itself goes if
  // its time is the oldest.
  while (pins.entries.size() > kPinsMaxEntries) {
    auto oldest = pins.entries.begin();
    for (auto it = pins.entries.begin(); it != pins.entries.end(); ++it) {
      if (it->second < oldest->second) oldest = it;  // ties keep the id that sorts first
    }
    pins.entries.erase(oldest);
  }
  const std::filesystem::path temp = pins.path.parent_path() / kPinsTempFile;
  // If saving fails, the entry stays in memory and the next new id writes the full set again.
  if (!write_synced(temp, e2e_pins_serialize(pins.entries))) {
    std::error_code ec;
    std::filesystem::remove(temp, ec);
    return;
  }
  std::error_code ec;
  std::filesystem::rename(temp, pins.path, ec);
  if (ec) std::filesystem::remove(temp, ec);
}

}  // namespace hv::e2e
