/*
 * Turns session actions into authenticated HTTP requests and the JSON replies into typed records.
 * Arguments are checked first, so a malformed sid or role costs no request. Calls made with
 * api_request look at the transport error, then map the status themselves, mostly through
 * session_status_error; those made with read_call or post_empty leave that to the helper. Reply
 * entries go through the lenient readers, which drop what they cannot use instead of failing the
 * whole list.
 */
#include "desktop/service/calls/session_calls.h"

#include <nlohmann/json.hpp>

#include "base/unicode_space.h"
#include "base/utf8.h"
#include "desktop/service/calls/src/handle_query.h"
#include "desktop/service/calls/lenient_json.h"
#include "desktop/service/calls/src/call_status.h"
#include "desktop/service/calls/text_checks.h"

namespace hv::service {
namespace {

using nlohmann::json;

constexpr size_t kMaxSessions = 200;
constexpr size_t kMaxMembers = 100;
constexpr size_t kMaxHandles = 20;

// The status rule of the calls that do not use api_check_status: 401, 403
// and (where the call knows it) 410 have their own errors, the rest is Answered.
ApiError session_status_error(uint16_t status, bool knows_ended = false) {
  if (status == 401) return ApiError::signed_out();
  if (status == 403) return ApiError::removed();
  if (status == 410 && knows_ended) return ApiError::ended();
  return ApiError::answered(status);
}

// "owner" is missing on purpose of the check: a role change or an invite with it is refused here,
// although a received invite may carry it.
bool role_given(std::string_view role) { return role == "cohost" || role == "musician" || role == "listener"; }

// A start time names its zone: a final "Z", or an offset after the seconds.
bool zoned(std::string_view t) {
  // In "2025-01-02T03:04:05+02:00" the seconds end at index 18, so the search from 19 finds the
  // offset and skips the hyphens of the date. Without the "+02:00" the text has 19 characters and
  // counts as having no zone.
  if (!t.empty() && t.back() == 'Z') return true;
  return t.size() > 19 && t.find_first_of("+-", 19) != std::string_view::npos;
}

}  // namespace

// One reply carries the user, the sessions and the invites. Only a failed request or a status
// other than 200 is an error; a part that is absent or unreadable leaves its default in the
// result.
Result<SessionList, ApiError> api_sessions_list(const ApiClient& client, const std::string& device_token) {
  json reply;
  auto status = api_request(client, "GET", "/session/api/sessions", nullptr, &device_token, reply);
  if (!status) return status.error();
  if (*status != 200) return session_status_error(*status);
  SessionList out;
  if (const json* user = member(reply, "user"))
    if (auto u = records::user_deserialize(json(*user))) out.user = std::move(*u);
  if (const json* sessions = array_member(reply, "sessions")) {
    size_t seen = 0;
    for (const json& e : *sessions) {
      // seen counts entries before any filter, so dropped ones use up the limit too: if the first
      // 200 have all ended, the list is empty even when live ones follow.
      if (seen++ == kMaxSessions) break;
      // An ended session can show itself in two ways: by this flag, tested before the record is
      // built, or by its status, tested below once normalizing has settled it.
      if (literal_true(e, "ended")) continue;
      auto info = records::session_info_deserialize(e);
      if (!info) continue;
      session_info_normalize(*info, client.service_host());
      if (session_id_valid(info->sid) && info->status != "ended") out.sessions.push_back(std::move(*info));
    }
  }
  out.invites = invite_list_read(reply, client.service_host());
  return out;
}

// Builds the body step by step and returns the first problem as a text for the user, before any
// request. Start and length are optional, but a length is looked at only together with a start.
Result<records::SessionInfo, ApiError> api_session_create(const ApiClient& client, const std::string& device_token,
                                                          std::string_view title,
                                                          std::optional<std::string_view> starts_at,
                                                          std::optional<uint32_t> duration_min) {
  // The title is cleaned at full length and cut to 80 characters afterwards, so characters removed
  // by the cleaning do not count towards the 80.
  const std::string name = std::string(utf8_truncate_chars(clean_text(title, SIZE_MAX), 80));
  if (name.empty()) return ApiError::unexpected("Give the session a name");
  json body = {{"title", name}};
  // A start of nothing but spaces counts as not given. The length is then neither checked nor
  // sent.
  if (starts_at && !trim_unicode_space(*starts_at).empty()) {
    const std::string at = parse_iso_timestamp(trim_unicode_space(*starts_at));
    // An empty result means the text is no timestamp. A time without a zone is refused as well,
    // because it would not name one moment.
    if (at.empty() || !zoned(at)) return ApiError::unexpected("Pick a start date and time");
    body["starts_at"] = at;
    if (duration_min) {
      // Both ends are allowed: 15 and 720 pass, 14 and 721 do not.
      if (*duration_min < 15 || *duration_min > 720)
        return ApiError::unexpected("The length must be between 15 minutes and 12 hours");
      body["duration_min"] = *duration_min;
    }
  }
  auto info = read_call(client, device_token, "POST", "/session/api/sessions", &body,
                        [&](const json& reply) { return session_created_read(reply, client.service_host()); });
  // Two layers are unpacked: the outer one fails when the call failed, the inner one is empty when
  // session_created_read found no usable session in the reply.
  if (!info) return info.error();
  if (!*info) return ApiError::unexpected(client.service_host() + " sent an answer the app does not understand");
  return std::move(**info);
}

// Ending a session that is already over succeeds: 410 is accepted beside 200 and 204, so the call
// can be repeated.
Status<ApiError> api_session_end(const ApiClient& client, const std::string& device_token, std::string_view sid) {
  if (!session_id_valid(sid)) return ApiError::unexpected("sid");
  json reply;
  auto status = api_request(client, "POST", session_path(sid, "/end"), nullptr, &device_token, reply);
  if (!status) return status.error();
  if (*status == 200 || *status == 204 || *status == 410) return {};
  return session_status_error(*status);
}

Result<bool, ApiError> api_session_settings(const ApiClient& client, const std::string& device_token,
                                            std::string_view sid, bool host_owner_decides) {
  if (!session_id_valid(sid)) return ApiError::unexpected("sid");
  const json body = {{"host_owner_decides", host_owner_decides}};
  json reply;
  auto status = api_request(client, "POST", session_path(sid, "/settings"), &body, &device_token, reply);
  if (!status) return status.error();
  if (*status != 200) return session_status_error(*status);
  // The service's value wins over the one sent; the sent one is returned only when the reply does
  // not give a boolean.
  return bool_member(reply, "host_owner_decides").value_or(host_owner_decides);
}

Result<std::vector<SessionMember>, ApiError> api_members_list(const ApiClient& client,
                                                              const std::string& device_token, std::string_view sid) {
  if (!session_id_valid(sid)) return ApiError::unexpected("sid");
  json reply;
  auto status = api_request(client, "GET", session_path(sid, "/members"), nullptr, &device_token, reply);
  if (!status) return status.error();
  // Here a 410 becomes the ended error, whereas the other session calls report it as a plain
  // answered status.
  if (*status != 200) return session_status_error(*status, /*knows_ended=*/true);
  return read_leading<SessionMember>(array_member(reply, "members"), kMaxMembers, [&](const json& e) {
    return session_member_read(e, client.service_host());
  });
}

// The three arguments share one error text, so the caller cannot tell from it which was refused.
// uid counts from 1.
Status<ApiError> api_member_role_set(const ApiClient& client, const std::string& device_token, std::string_view sid,
                                     int64_t uid, std::string_view role) {
  if (!session_id_valid(sid) || uid < 1 || !role_given(role)) return ApiError::unexpected("bad role change");
  const json body = {{"role", std::string(role)}};
  json reply;
  auto status = api_request(client, "POST", session_path(sid, "/members/" + std::to_string(uid) + "/role"), &body,
                            &device_token, reply);
  if (!status) return status.error();
  if (*status != 200) return session_status_error(*status);
  return {};
}

// The outcome is a string: "admitted", "invited", or "blocked:" followed by a text to show. A
// block is thus a successful result, and callers must look at the prefix. The handle is checked
// before sid and role because it has its own message for the user.
Result<std::string, ApiError> api_session_invite(const ApiClient& client, const std::string& device_token,
                                                 std::string_view sid, std::string_view handle,
                                                 std::string_view role) {
  const auto normal = handle_normalize(handle);
  if (!normal) return ApiError::unexpected("That is not a Halvern handle");
  if (!session_id_valid(sid) || !role_given(role)) return ApiError::unexpected("bad invite");
  const json body = {{"handle", *normal}, {"role", std::string(role)}};
  json reply;
  auto status = api_request(client, "POST", session_path(sid, "/invite"), &body, &device_token, reply);
  if (!status) return status.error();
  // Must come before api_check_status, which would otherwise get this 403 too. A 403 with another
  // error code still goes there.
  if (*status == 403 && string_or(reply, "error", "") == "invite_blocked") {
    return "blocked:" + service_message_text(reply).value_or(
                            "They only take invites from contacts - send a contact request or share the link.");
  }
  if (auto e = api_check_status(*status, reply)) return *e;
  // A status other than "admitted", or none, reads as "invited".
  return std::string(string_or(reply, "status", "") == "admitted" ? "admitted" : "invited");
}

Result<std::vector<SessionInvite>, ApiError> api_invites_list(const ApiClient& client,
                                                              const std::string& device_token) {
  return read_call(client, device_token, "GET", "/session/api/invites", nullptr,
                   [&](const json& reply) { return invite_list_read(reply, client.service_host()); });
}

Status<ApiError> api_invite_answer(const ApiClient& client, const std::string& device_token, std::string_view sid,
                                   bool accept) {
  // The sid is joined into the path as it stands, so it has to be valid before the address is
  // built.
  if (!session_id_valid(sid)) return ApiError::unexpected("sid");
  return post_empty(client, device_token,
                    "/session/api/invites/" + std::string(sid) + (accept ? "/accept" : "/decline"));
}

Result<std::vector<records::User>, ApiError> api_handles_search(const ApiClient& client,
                                                                const std::string& device_token,
                                                                std::string_view query) {
  const std::string text = member_search_text(query, 30);
  // Fewer than two characters give an empty list without a request, so a search field can call
  // this from the first key press. The count is of characters, not bytes: a single "é" takes two
  // bytes and is still too short.
  if (utf8_length(text) < 2) return std::vector<records::User>{};
  return read_call(client, device_token, "GET", "/session/api/handles?q=" + query_percent_encode(text), nullptr,
                   [&](const json& reply) {
                     // Three reply shapes are read: a bare array, then "members", then "handles".
                     // "handles" is looked at only when "members" is not an array.
                     const json* list = reply.is_array() ? &reply : array_member(reply, "members");
                     if (!list) list = array_member(reply, "handles");
                     return read_leading<records::User>(
                         list, kMaxHandles, [&](const json& e) { return user_parse(e, client.service_host()); });
                   });
}

Status<ApiError> api_e2e_removed(const ApiClient& client, const std::string& device_token, std::string_view sid,
                                 uint64_t uid, uint64_t epoch) {
  if (!session_id_valid(sid)) return ApiError::unexpected("sid");
  const json body = {{"uid", uid}, {"epoch", epoch}};
  json reply;
  auto status = api_request(client, "POST", session_path(sid, "/e2e/removed"), &body, &device_token, reply);
  if (!status) return status.error();
  // Unlike the calls above, 401 and 403 get no error of their own here; every status but 200 comes
  // back as answered.
  if (*status != 200) return ApiError::answered(*status);
  return {};
}

}  // namespace hv::service
