/*
 * Turns loosely shaped JSON from the service into session, invite and member records whose fields
 * keep to known values and lengths. The readers pull out single fields, replace unusable ones by
 * defaults and give nothing when the identifying sid or uid is missing. Session records built
 * elsewhere pass through session_info_normalize, which session_created_read also uses, so both
 * sources end up under the same rules.
 */
#include "desktop/service/calls/src/session_records_read.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "desktop/service/calls/join_info.h"
#include "desktop/service/calls/lenient_json.h"
#include "desktop/service/calls/text_checks.h"

namespace hv::service {
namespace {

using nlohmann::json;

constexpr uint32_t kMaxMinutes = 720;

// The cap is applied in 64 bits before narrowing: 4294967297 with a cap of 100 gives 100, while
// narrowing first would give 1. An absent value gives 0.
uint32_t capped(std::optional<uint64_t> v, uint32_t cap) {
  return static_cast<uint32_t>(std::min<uint64_t>(v.value_or(0), cap));
}

std::optional<records::User> user_at(const json& value, std::string_view key, std::string_view service_domain) {
  const json* m = member(value, key);
  return m ? user_parse(*m, service_domain) : std::nullopt;
}

// Service texts lose their control characters before use.
std::string text_at(const json& value, std::string_view key, size_t max_chars) {
  const std::string* s = string_member(value, key);
  return s ? strip_control_chars(*s, max_chars) : std::string();
}

}  // namespace

// Order matters: the start time is parsed before the length depends on it, and allowed is filled
// from stranger before the function ends. Running it again on a cleaned record keeps these rules.
void session_info_normalize(records::SessionInfo& s, std::string_view service_domain) {
  if (s.invite_url && !parse_join_link(*s.invite_url, service_domain)) s.invite_url.reset();
  s.title = strip_control_chars(s.title, 120);
  // An unknown status is emptied rather than rejected, so the session itself stays in the list.
  if (s.status != "upcoming" && s.status != "ended" && s.status != "now") s.status.clear();
  s.starts_at = parse_iso_timestamp(s.starts_at);
  s.duration_min = std::min(s.duration_min, kMaxMinutes);
  // A length means nothing without a start, so an unreadable time clears it too.
  if (s.starts_at.empty()) s.duration_min = 0;
  // An unknown file rule becomes the narrower "audio_midi" with an open door and empty without
  // one.
  if (s.files != "all" && s.files != "audio_midi") s.files = s.open_door ? "audio_midi" : "";
  // Without an open door its dependent fields are reset, whatever the service sent, and the early
  // return keeps the defaults below from filling allowed again.
  if (!s.open_door) {
    s.stranger = false;
    s.ready = false;
    s.allowed.reset();
    return;
  }
  // Applies only when the service sent no permissions: a stranger gets the first three and not the
  // last two, others get all five.
  if (!s.allowed) s.allowed = records::SessionAllowed{true, true, true, !s.stranger, !s.stranger};
  if (s.stranger) s.invite_url.reset();
}

std::optional<records::SessionInfo> session_created_read(const json& reply, std::string_view service_domain) {
  const json* session = member(reply, "session");
  // A "session" that is not an object is ignored and the fields are read from the reply itself.
  const json& taken = session && session->is_object() ? *session : reply;
  const std::string* sid = string_member(taken, "sid");
  if (!sid) return std::nullopt;
  // Only the fields copied here reach the deserializer, so a wrong type in any other field cannot
  // spoil the record. Missing ones take the values of a session just made: role "owner" and live.
  json fresh = json::object();
  fresh["sid"] = *sid;
  fresh["title"] = string_or(taken, "title", "");
  fresh["role"] = string_or(taken, "role", "owner");
  fresh["live"] = bool_member(taken, "live").value_or(true);
  fresh["status"] = string_or(taken, "status", "");
  fresh["starts_at"] = string_or(taken, "starts_at", "");
  fresh["duration_min"] = unsigned_member(taken, "duration_min").value_or(0);
  auto info = records::session_info_deserialize(fresh);
  if (!info) return std::nullopt;
  session_info_normalize(*info, service_domain);
  if (!session_id_valid(info->sid)) return std::nullopt;
  // invite_url was left out of fresh, so normalizing has not seen it and the same link test is
  // made here.
  if (const std::string* url = string_member(taken, "invite_url"); url && parse_join_link(*url, service_domain))
    info->invite_url = *url;
  return std::move(*info);
}

std::optional<SessionInvite> session_invite_read(const json& value, std::string_view service_domain) {
  const std::string* sid = string_member(value, "sid");
  if (!sid || !session_id_valid(*sid)) return std::nullopt;
  const std::string* status = string_member(value, "status");
  // Ended invites are dropped by either sign, the status text or the flag, as in the session list.
  if (status && *status == "ended") return std::nullopt;
  if (literal_true(value, "ended")) return std::nullopt;
  SessionInvite in;
  in.sid = *sid;
  auto from = user_at(value, "from", service_domain);
  if (!from) from = user_at(value, "owner", service_domain);
  in.from = from.value_or(records::User{});
  const std::string role = string_or(value, "role", "");
  // An unknown or missing role becomes "musician", so the field always holds one of the four
  // names.
  in.role = role == "owner" || role == "cohost" || role == "musician" || role == "listener" ? role : "musician";
  const std::string* title = string_member(value, "title");
  in.title = title ? strip_control_chars(*title, 120) : "A session";
  in.at = time_text_filter(string_or(value, "invited_at", ""), 40);
  in.live = bool_member(value, "live").value_or(true);
  in.members = capped(unsigned_member(value, "members"), 100);
  in.owner = user_at(value, "owner", service_domain).value_or(records::User{});
  in.status = status && (*status == "upcoming" || *status == "now") ? *status : "";
  in.starts_at = parse_iso_timestamp(string_or(value, "starts_at", ""));
  in.duration_min = capped(unsigned_member(value, "duration_min"), kMaxMinutes);
  in.expires_at = parse_iso_timestamp(string_or(value, "expires_at", ""));
  return in;
}

std::vector<SessionInvite> invite_list_read(const json& value, std::string_view service_domain) {
  // A value that is neither an array nor an object with an "invites" array hands read_leading a
  // null list.
  const json* list = value.is_array() ? &value : array_member(value, "invites");
  return read_leading<SessionInvite>(list, kMaxInvites,
                                     [&](const json& e) { return session_invite_read(e, service_domain); });
}

std::optional<SessionMember> session_member_read(const json& value, std::string_view service_domain) {
  const auto uid = signed_member(value, "uid");
  if (!uid) return std::nullopt;
  SessionMember m;
  m.uid = *uid;
  m.name = text_at(value, "name", 120);
  m.handle = text_at(value, "handle", 60);
  m.role = text_at(value, "role", 16);
  const std::string avatar = string_or(value, "avatar", "");
  // The address is kept as sent, not as the path the check returns; one that fails leaves the
  // avatar empty and keeps the member.
  if (media_url_path(avatar, service_domain)) m.avatar = avatar;
  return m;
}

}  // namespace hv::service
