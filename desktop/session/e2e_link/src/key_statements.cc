// Key statements and verdict lines for the watchers, and the plug-in version note.
#include <openssl/sha.h>

#include <charconv>
#include <nlohmann/json.hpp>

#include "base/encoding.h"
#include "base/secure_wipe.h"
#include "base/utf8.h"
#include "desktop/session/e2e_link/e2e_link.h"

namespace hv::e2e {
namespace {

using namespace std::chrono_literals;

// Tells watching plug-ins which DAW keys to use and how the room judges the kids they listed, and
// words the note about plug-ins that are too old. e2e_link_push_keys builds the whole statement on
// each call, compares its SHA-256 with that of the last one queued and sends only a difference; a
// verdict line follows when its interval has passed. Building a statement can change the watcher,
// as a send-mode one is given a stream index for a new epoch. The room and watcher passed in are
// guarded by the link's mu, which the caller must hold; only the version note locks it itself.
constexpr Clock::Duration kVerdictInterval = 250ms;
constexpr size_t kMaxStreamAssignments = 2;

std::string_view verdict_text(uint8_t v) {
  switch (v) {
    case 0:
      return "ok";
    case 1:
      return "unverified";
    // Values other than 0 and 1 get the worst verdict, so an unexpected one can't pass as ok.
    default:
      return "forged";
  }
}

// Overwrites before clearing, because clear only resets the length and leaves the characters in
// memory.
void wipe(std::string& s) {
  if (!s.empty()) secure_wipe(s.data(), s.size());
  s.clear();
}

// Reuses the index already taken for this epoch, so repeated statements stay identical and use up
// no indexes. With epochs 5 and 6 stored, taking one for 7 drops 5. When the room has no index to
// give, nothing is stored and the next statement tries again.
std::optional<uint16_t> watcher_inst(E2eRoom& room, uint64_t epoch, LinkWatcher& w) {
  for (const auto& [e, inst] : w.streams) {
    if (e == epoch) return inst;
  }
  if (!w.send_mode) return std::nullopt;
  auto inst = room_next_stream_index(room);
  if (!inst) return std::nullopt;
  w.streams.emplace_back(epoch, *inst);
  if (w.streams.size() > kMaxStreamAssignments) w.streams.erase(w.streams.begin());
  return inst;
}

// One part of a version text: decimal digits after an optional "+", within 32 bits.
std::optional<uint32_t> version_part(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  uint32_t v = 0;
  if (s.empty()) return std::nullopt;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The whole part must be digits: "7" and "+7" give 7, while "7a", "-1" and 4294967296 give
  // nothing.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

bool plugin_too_old(std::string_view version) {
  std::vector<std::string_view> parts;
  for (size_t start = 0;;) {
    const size_t dot = version.find('.', start);
    parts.push_back(version.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos || parts.size() == 3) break;
    start = dot + 1;
  }
  if (parts.size() < 2) return true;
  const auto major = version_part(parts[0]);
  const auto minor = version_part(parts[1]);
  if (!major || !minor) return true;
  const uint32_t patch = parts.size() > 2 ? version_part(parts[2]).value_or(0) : 0;
  return *major == 0 && (*minor < 4 || (*minor == 4 && patch < 7));
}

}  // namespace

std::string key_statement_text(E2eRoom& room, std::string_view sid, LinkWatcher& watcher) {
  auto keys = room_own_keys(room);
  // Without keys of its own yet, the room still has the watcher told that protection is required.
  if (!keys) return R"({"required":true,"t":"keys"})";
  nlohmann::json leaves = nlohmann::json::object();
  for (const auto& [uid, list] : room_member_leaves(room)) leaves[std::to_string(uid)] = list;
  const uint64_t epoch = keys->class1[0].first;
  const std::optional<uint16_t> inst = watcher_inst(room, epoch, watcher);
  // The json object keeps its keys sorted, so equal contents dump to equal text; the digest
  // comparison in e2e_link_push_keys depends on that.
  nlohmann::json s = {
      {"daw", hex_encode(keys->class1[0].second.span())},
      {"epoch", epoch},
      {"inst", inst ? nlohmann::json(*inst) : nlohmann::json(nullptr)},
      {"leaf", keys->leaf},
      {"leaves", std::move(leaves)},
      {"prev", nullptr},
      {"required", true},
      {"send", watcher.send_mode && inst.has_value()},
      {"sid", sid},
      {"t", "keys"},
  };
  if (keys->class1.size() > 1) {
    s["prev"] = {{"daw", hex_encode(keys->class1[1].second.span())}, {"epoch", keys->class1[1].first}};
  }
  // This text holds the keys in hex, and wiping it is left to the caller.
  std::string text = s.dump();
  // The json's own copies of the secrets go with it.
  std::string& daw = s["daw"].get_ref<std::string&>();
  wipe(daw);
  if (s["prev"].is_object()) wipe(s["prev"]["daw"].get_ref<std::string&>());
  return text;
}

bool e2e_link_push_keys(E2eRoom& room, std::string_view sid, Clock::TimePoint now, LinkWatcher& watcher) {
  std::string text = key_statement_text(room, sid, watcher);
  std::array<uint8_t, 32> digest;
  SHA256(reinterpret_cast<const uint8_t*>(text.data()), text.size(), digest.data());
  if (digest != watcher.last_digest) {
    if (!watcher.statements.send(Bytes(text.begin(), text.end()))) {
      wipe(text);
      return false;
    }
    // Stored only after a successful send, so the digest always stands for a statement that was
    // really queued.
    watcher.last_digest = digest;
  }
  wipe(text);
  // A time earlier than the last verdict sends nothing. After a line at 1000 ms, 1249 ms is too
  // soon and 1250 ms sends. The kids stay in the set, so their verdicts are repeated at each
  // interval.
  if (!watcher.verdict_kids.empty() && now >= watcher.last_verdict && now - watcher.last_verdict >= kVerdictInterval) {
    watcher.last_verdict = now;
    std::string line = R"({"t":"verdict","v":[)";
    bool first = true;
    for (const uint32_t kid : watcher.verdict_kids) {
      if (!first) line += ',';
      first = false;
      // Kids 7 and 9 could give {"t":"verdict","v":[[7,"ok"],[9,"forged"]]}, in ascending order
      // because the set is sorted.
      line += '[' + std::to_string(kid) + ",\"" + std::string(verdict_text(room_kid_verdict(room, kid, now))) + "\"]";
    }
    line += "]}";
    if (!watcher.statements.send(Bytes(line.begin(), line.end()))) return false;
  }
  return true;
}

void e2e_plugin_version_note(E2eLink& link, std::string_view version, bool send_mode) {
  MutexLock lock(link.mu);
  // A new enough version, or a link that isn't encrypted, also removes a note left by an earlier
  // report.
  if (!plugin_too_old(version) || link.state != E2eLinkState::kEncrypted) {
    link.plugin_note.clear();
    return;
  }
  const std::string shown = version.empty() ? "an older version" : std::string(utf8_truncate_chars(version, 16));
  link.plugin_note = "The Halvern plugin in your DAW (" + shown + ") can't " + (send_mode ? "send" : "play") +
                     " encrypted DAW audio. Update the plugin (More > Update); until then nothing is " +
                     (send_mode ? "sent" : "played") + " from it.";
}

void E2eLink::plugin_version(std::string_view version, bool send_mode) {
  e2e_plugin_version_note(*this, version, send_mode);
}

}  // namespace hv::e2e
