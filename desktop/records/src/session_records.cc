/*
 * Reads users and session infos from JSON through tables of fields, one table per record type.
 * read_record walks the value, calls the table's read function for each known field, and checks
 * that the required ones were present. Some session fields are strict and fail the whole record on
 * a wrong type; the others go through lenient, which turns an unusable value into an empty, zero,
 * false or absent one. The owner field leads back into read_record with the table for User.
 */
#include "desktop/records/session_records.h"

#include <algorithm>
#include <array>
#include <functional>
#include <string_view>

#include <fmt/format.h>

#include "desktop/records/src/json_fields.h"
#include "desktop/records/src/keep_chars.h"
#include "desktop/records/time_text.h"

namespace hv::records {
namespace {

using namespace json_fields;

// One field of a record: its key, whether it must be present, how a present
// value is read, and what a missing one becomes (nothing, for the defaults
// already in the record).
template <class R>
struct Field {
  std::string_view key;
  bool required;
  Error (*read)(const json& v, R& out);
};

// Reads an object by key or an array by position. Unknown keys are skipped;
// missing required fields fail in field order.
template <class R, size_t N>
Result<R, std::string> read_record(const json& value, const std::array<Field<R>, N>& fields,
                                   std::string_view name) {
  // Value-initialised, so an optional field that is not given keeps the default from the record
  // type.
  R out{};
  if (value.is_object()) {
    // Needed only for the required check; a repeated key does not arise here, because a nlohmann
    // object holds one value per key.
    std::array<bool, N> seen{};
    for (const auto& [key, member] : value.items()) {
      for (size_t i = 0; i < N; ++i) {
        if (fields[i].key != key) continue;
        if (auto e = fields[i].read(member, out)) return Unexpected(std::move(*e));
        seen[i] = true;
        break;
      }
    }
    for (size_t i = 0; i < N; ++i) {
      if (!seen[i] && fields[i].required) return Unexpected(missing_field(fields[i].key));
    }
    return out;
  }
  if (value.is_array()) {
    const size_t len = value.size();
    // A longer array is refused before any element is read. A shorter one passes if the fields it
    // leaves out are all optional.
    if (len > N) return Unexpected(invalid_length(len, "fewer elements in array"));
    for (size_t i = 0; i < N; ++i) {
      if (i >= len) {
        if (fields[i].required) {
          // For User, ["Ann"] stops at index 1 with "invalid length 1, expected struct User with 4
          // elements", while ["Ann", "ann"] is accepted because uid and avatar may be missing.
          return Unexpected(invalid_length(i, fmt::format("struct {} with {} elements", name, N)));
        }
        continue;
      }
      if (auto e = fields[i].read(value[i], out)) return Unexpected(std::move(*e));
    }
    return out;
  }
  return Unexpected(invalid_type(value, fmt::format("struct {}", name)));
}

// Only the JSON value true counts; 1 and "true" give false.
bool literal_true(const json& v) { return v.is_boolean() && v.get<bool>(); }
bool is_id_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// Optional here means the key may be missing. A uid or avatar that is present must have the right
// type, so a null avatar fails the record. The order of the entries is also the order of the array
// form.
const std::array<Field<User>, 4> kUserFields = {{
    {"name", true, [](const json& v, User& u) { return read_string(v, u.name); }},
    {"handle", true, [](const json& v, User& u) { return read_string(v, u.handle); }},
    {"uid", false, [](const json& v, User& u) { return read_i64(v, u.uid); }},
    {"avatar", false, [](const json& v, User& u) { return read_string(v, u.avatar); }},
}};

std::string text_or_empty(const json& v) { return v.is_string() ? v.get<std::string>() : std::string(); }
// The cap keeps the result within 32 bits, so the cast loses nothing: 20000 gives 10000, and -5 or
// "30" gives 0.
uint32_t minutes_of(const json& v) { return static_cast<uint32_t>(lenient_unsigned(v, 10'000).value_or(0)); }
uint64_t epoch_of(const json& v) { return lenient_unsigned(v, 1'000'000).value_or(0); }

// A lenient field: its value, of any shape, is judged whole and never fails the record.
template <auto Member, auto Judge>
Error lenient(const json& v, SessionInfo& s) {
  // Member and Judge are template arguments, so each use is a plain function whose address fits
  // Field::read, which can carry no state.
  s.*Member = Judge(v);
  return std::nullopt;
}

// The order matters twice: it gives the positions in the array form and decides which missing
// required field is named first. A field inserted in the middle would shift the positions of those
// after it.
const std::array<Field<SessionInfo>, 17> kSessionFields = {{
    {"sid", true, [](const json& v, SessionInfo& s) { return read_string(v, s.sid); }},
    {"title", true, [](const json& v, SessionInfo& s) { return read_string(v, s.title); }},
    {"role", true, [](const json& v, SessionInfo& s) { return read_string(v, s.role); }},
    {"owner", false,
     [](const json& v, SessionInfo& s) -> Error {
       // An explicit null counts as not given and leaves the owner at its default. Any other value
       // must be a valid User, or its error becomes the error of the whole session.
       if (v.is_null()) return std::nullopt;
       auto user = user_deserialize(v);
       if (!user) return user.error();
       s.owner = std::move(*user);
       return std::nullopt;
     }},
    {"members", false, [](const json& v, SessionInfo& s) { return read_u32(v, s.members); }},
    {"live", false, [](const json& v, SessionInfo& s) { return read_bool(v, s.live); }},
    {"invite_url", false,
     [](const json& v, SessionInfo& s) -> Error {
       if (v.is_null()) return std::nullopt;
       std::string url;
       if (auto e = read_string(v, url)) return e;
       s.invite_url = std::move(url);
       return std::nullopt;
     }},
    {"status", false, [](const json& v, SessionInfo& s) { return read_string(v, s.status); }},
    {"starts_at", false, &lenient<&SessionInfo::starts_at, &text_or_empty>},
    {"duration_min", false, &lenient<&SessionInfo::duration_min, &minutes_of>},
    {"open_door", false, &lenient<&SessionInfo::open_door, &literal_true>},
    {"stranger", false, &lenient<&SessionInfo::stranger, &literal_true>},
    {"ready", false, &lenient<&SessionInfo::ready, &literal_true>},
    {"allowed", false, &lenient<&SessionInfo::allowed, &allowed_from_json>},
    {"files", false, &lenient<&SessionInfo::files, &text_or_empty>},
    {"relay_epoch", false, &lenient<&SessionInfo::relay_epoch, &epoch_of>},
    {"broadcast", false, &lenient<&SessionInfo::broadcast, &broadcast_from_json>},
}};

}  // namespace

// Exactly 22 characters, each an ASCII letter, a digit, '-' or '_'. The deserializer does not call
// this, so a caller that needs a valid sid must check it.
bool session_id_valid(std::string_view sid) {
  return sid.size() == 22 && std::all_of(sid.begin(), sid.end(), is_id_char);
}

Result<SessionInfo, std::string> session_info_deserialize(const json& value) {
  return read_record(value, kSessionFields, "SessionInfo");
}

Result<User, std::string> user_deserialize(const json& value) { return read_record(value, kUserFields, "User"); }

// Keeps two cases apart: a value that is not an object gives nullopt, while an empty object gives
// a result with all five flags false.
std::optional<SessionAllowed> allowed_from_json(const json& value) {
  if (!value.is_object()) return std::nullopt;
  auto flag = [&](const char* key) {
    auto it = value.find(key);
    return it != value.end() && literal_true(*it);
  };
  // Filled by position, so the order of these calls must match the members of SessionAllowed.
  return SessionAllowed{flag("daw_audio"), flag("mic"), flag("camera"), flag("screen"), flag("control")};
}

// A broadcast exists only when live is literally true; otherwise the result is nullopt, whatever
// the other members hold. Past that point, a bad member affects only its own field.
std::optional<SessionBroadcast> broadcast_from_json(const json& value) {
  if (!value.is_object()) return std::nullopt;
  auto member = [&](const char* key) -> const json* {
    auto it = value.find(key);
    return it == value.end() ? nullptr : &*it;
  };
  const json* live = member("live");
  if (!live || !literal_true(*live)) return std::nullopt;
  SessionBroadcast b;
  if (const json* id = member("id"); id && id->is_string()) {
    // Drops characters that do not belong in an id and keeps at most 40 of the rest, so "a b!c"
    // becomes "abc".
    b.id = keep_chars(id->get_ref<const std::string&>(), is_id_char, 40);
  }
  if (const json* page = member("page")) b.page = literal_true(*page);
  if (const json* at = member("started_at"); at && at->is_string()) {
    // Text without the timestamp shape comes back empty, so started_at is then set to an empty
    // string.
    b.started_at = parse_iso_timestamp(at->get_ref<const std::string&>());
  }
  return b;
}

}  // namespace hv::records
