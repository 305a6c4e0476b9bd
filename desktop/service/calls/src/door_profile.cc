/*
 * Builds the JSON bodies and the query text for opening a door, queueing as ready, changing a
 * saved profile and listing doors. Each function reads its arguments through the door_arg readers
 * and stops at the first check that fails. Opening and queueing share door_profile_validate, while
 * the other two do their own reading. Some values outside their range are refused and others are
 * pulled to the nearest limit, so the same argument can behave differently from one function to
 * the next.
 */
#include "desktop/service/calls/src/door_profile.h"

#include <algorithm>

#include "desktop/service/calls/src/door_args.h"
#include "desktop/service/calls/lenient_json.h"

namespace hv::service {
namespace {

// The offsets are in minutes: -720 is UTC-12:00 and 840 is UTC+14:00, the two ends of the offsets
// in use.
constexpr int64_t kMinUtcOffset = -720;
constexpr int64_t kMaxUtcOffset = 840;

bool ascii_alnum(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

bool is_mode(const std::string& m) { return m == "write" || m == "mix" || m == "jam" || m == "b2b"; }

std::string join(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& item : items) {
    if (!out.empty()) out += ',';
    out += item;
  }
  return out;
}

// Sets `body[key]` from a list reader when the argument is given; false with
// `error` set when the reader refused it.
template <class Read>
bool take_list(const nlohmann::json& args, const char* key, nlohmann::json& body, std::string& error, Read read) {
  // An argument that is missing or null leaves the key out of the body, but a given empty list is
  // written as []. The receiver can therefore tell "not mentioned" from "none".
  if (!door_arg_given(args, key)) return true;
  DoorList list = read(door_arg(args, key));
  if (!list) {
    error = list.error();
    return false;
  }
  body[key] = *list;
  return true;
}

}  // namespace

DoorBody door_profile_validate(const nlohmann::json& args) {
  const nlohmann::json& role = door_arg(args, "my_role");
  if (!role.is_string() || !is_slug(role.get_ref<const std::string&>())) {
    return Unexpected(std::string("Pick who you are"));
  }
  // "seeking" is required: when it is missing, the reader sees null and answers "expected a list".
  // An empty list passes the reader, hence the separate check below.
  DoorList seeking = read_slug_list(door_arg(args, "seeking"), 3);
  if (!seeking) return Unexpected(seeking.error());
  if (seeking->empty()) return Unexpected(std::string("Pick who you are looking for"));
  nlohmann::json body = {{"my_role", role}, {"seeking", *seeking}};
  std::string error;
  // The || chain stops at the first list that is refused, so `error` holds the text of that one.
  if (!take_list(args, "languages", body, error, read_language_list) ||
      !take_list(args, "daws", body, error, [](const nlohmann::json& v) { return read_slug_list(v, 5); }) ||
      !take_list(args, "genres", body, error, [](const nlohmann::json& v) { return read_slug_list(v, 3); })) {
    return Unexpected(error);
  }
  // Only the three known names with boolean values are copied; other members are dropped without
  // an error. An object with none of them still sends "locks" as {}.
  if (const nlohmann::json& locks = door_arg(args, "locks"); locks.is_object()) {
    nlohmann::json kept = nlohmann::json::object();
    for (const char* key : {"languages", "daws", "genres"}) {
      if (auto b = bool_member(locks, key)) kept[key] = *b;
    }
    body["locks"] = kept;
  }
  if (auto bpm = whole_unsigned(door_arg(args, "bpm"))) {
    // A tempo outside the range is refused here, whereas door_match_query clamps it.
    if (*bpm < 40 || *bpm > 300) return Unexpected(std::string("BPM must be between 40 and 300"));
    body["bpm"] = *bpm;
  }
  if (const nlohmann::json& key = door_arg(args, "key"); key.is_string()) {
    const std::string cleaned = clean_text(key.get_ref<const std::string&>(), 12);
    // A key that is empty after cleaning counts as not given. Otherwise one wrong character
    // refuses the whole profile: "F# minor" passes, "C/G" does not.
    if (!cleaned.empty()) {
      for (char c : cleaned)
        if (!ascii_alnum(c) && c != ' ' && c != '#') return Unexpected(std::string("bad key"));
      body["key"] = cleaned;
    }
  }
  const nlohmann::json& note_arg = door_arg(args, "note");
  // A note that is not a string is treated as empty and left out, not reported.
  const std::string note = clean_text(note_arg.is_string() ? note_arg.get_ref<const std::string&>() : "", 80);
  if (!note.empty()) body["note"] = note;
  // "write" stands when the mode is missing or not a string. A string must be one of the known
  // modes, so an empty string is refused.
  std::string mode = "write";
  if (const nlohmann::json& m = door_arg(args, "mode"); m.is_string()) {
    mode = m.get<std::string>();
    if (!is_mode(mode)) return Unexpected(std::string("bad mode"));
  }
  body["mode"] = mode;
  // Clamped, not refused: 0 becomes 1 and 12 becomes 8.
  if (auto hours = whole_unsigned(door_arg(args, "hours"))) body["hours"] = std::clamp<uint64_t>(*hours, 1, 8);
  if (auto offset = whole_signed(door_arg(args, "utc_offset"))) {
    body["utc_offset"] = std::clamp(*offset, kMinUtcOffset, kMaxUtcOffset);
  }
  return body;
}

DoorBody door_ready_body(const nlohmann::json& args) {
  nlohmann::json body = nlohmann::json::object();
  // "my_role" decides whether a profile is sent at all. Without it the other profile arguments are
  // ignored and not even checked; with it the full validation applies and its error is passed on
  // unchanged.
  if (door_arg_given(args, "my_role")) {
    DoorBody profile = door_profile_validate(args);
    if (!profile) return profile;
    body = std::move(*profile);
    // The profile may carry "hours", which belongs to opening a door and not to this body.
    body.erase("hours");
  }
  // A profile built above already holds its offset, clamped. Without a profile an offset outside
  // the range is left out: 900 gives 840 with a role and nothing without one.
  if (auto offset = whole_signed(door_arg(args, "utc_offset"));
      offset && *offset >= kMinUtcOffset && *offset <= kMaxUtcOffset) {
    body["utc_offset"] = *offset;
  }
  return body;
}

// Collects just the members that are given, so the body describes a change and not a full profile.
// An empty list counts as a change, since it is written as [].
DoorBody door_profile_changes(const nlohmann::json& args) {
  nlohmann::json body = nlohmann::json::object();
  std::string error;
  if (!take_list(args, "languages", body, error, read_language_list) ||
      !take_list(args, "daws", body, error, [](const nlohmann::json& v) { return read_slug_list(v, 5); })) {
    return Unexpected(error);
  }
  for (const char* key : {"show_on_page", "adult"}) {
    if (auto b = bool_member(args, key)) body[key] = *b;
  }
  // Acceptance needs a literal true, and then the version becomes mandatory. Both keys are written
  // together after the version has passed, so "rules" never goes out without the version it refers
  // to.
  if (literal_true(args, "rules")) {
    const nlohmann::json& version = door_arg(args, "rules_version");
    const std::string cleaned = version.is_string() ? clean_text(version.get_ref<const std::string&>(), 32) : "";
    const bool good = !cleaned.empty() && std::all_of(cleaned.begin(), cleaned.end(), [](char c) {
      return ascii_alnum(c) || c == '-' || c == '.';
    });
    if (!good) return Unexpected(std::string("bad rules version"));
    body["rules"] = true;
    body["rules_version"] = cleaned;
  }
  if (body.empty()) return Unexpected(std::string("nothing to change"));
  return body;
}

// The values are joined without percent-encoding. That works because each one is a checked slug, a
// number or one of a fixed set of words; a free-text argument added here would need encoding.
Result<std::string, std::string> door_match_query(const nlohmann::json& args) {
  std::vector<std::string> parts;
  if (const nlohmann::json& role = door_arg(args, "role"); role.is_string()) {
    if (!is_slug(role.get_ref<const std::string&>())) return Unexpected(std::string("bad role"));
    parts.push_back("role=" + role.get<std::string>());
  }
  // "seeking" may hold up to 10 slugs here, against 3 in a profile. An empty list adds no part to
  // the query.
  for (auto [key, limit] : {std::pair{"seeking", 10}, {"daws", 10}, {"genres", 3}}) {
    if (!door_arg_given(args, key)) continue;
    DoorList list = read_slug_list(door_arg(args, key), limit);
    if (!list) return Unexpected(list.error());
    if (!list->empty()) parts.push_back(std::string(key) + "=" + join(*list));
  }
  for (const char* key : {"any_language", "lock_daws", "lock_genres"}) {
    if (literal_true(args, key)) parts.push_back(std::string(key) + "=1");
  }
  if (auto bpm = whole_unsigned(door_arg(args, "bpm"))) {
    // Listing filters are pulled into range instead of refused, so a bpm of 20 is sent as 40. The
    // page numbers below are treated the same way.
    parts.push_back("bpm=" + std::to_string(std::clamp<uint64_t>(*bpm, 40, 300)));
  }
  if (auto offset = whole_signed(door_arg(args, "utc_offset"))) {
    parts.push_back("utc_offset=" + std::to_string(std::clamp(*offset, kMinUtcOffset, kMaxUtcOffset)));
  }
  if (const nlohmann::json& m = door_arg(args, "mode"); m.is_string()) {
    if (!is_mode(m.get_ref<const std::string&>())) return Unexpected(std::string("bad mode"));
    parts.push_back("mode=" + m.get<std::string>());
  }
  if (const nlohmann::json& t = door_arg(args, "max_tier"); t.is_string()) {
    const std::string& tier = t.get_ref<const std::string&>();
    if (tier != "exact" && tier != "any_daw" && tier != "any_genre" && tier != "wider_genres" &&
        tier != "any_language") {
      return Unexpected(std::string("bad tier"));
    }
    parts.push_back("max_tier=" + tier);
  }
  if (auto page = whole_unsigned(door_arg(args, "page"))) {
    parts.push_back("page=" + std::to_string(std::clamp<uint64_t>(*page, 1, 1000)));
  }
  if (auto per = whole_unsigned(door_arg(args, "per"))) {
    parts.push_back("per=" + std::to_string(std::clamp<uint64_t>(*per, 1, 50)));
  }
  std::string query;
  // The first part gets "?" and later ones "&", as in "?role=singer&bpm=40". With no parts the
  // query stays empty, without a lone "?".
  for (const auto& part : parts) query += (query.empty() ? "?" : "&") + part;
  return query;
}

}  // namespace hv::service
