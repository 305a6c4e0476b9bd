/*
 * Wraps the service's contact, block, privacy and invite endpoints as typed calls that take an
 * ApiClient and a device token. Arguments that end up in a path or body are checked first, and a
 * bad one returns ApiError::unexpected without contacting the service. Calls that expect data go
 * through read_call with a small reader that turns the JSON reply into records, while calls that
 * need just success or failure go through post_empty. The readers are lenient: a missing optional
 * field becomes a default instead of failing the whole call. No state is kept between calls.
 */
#include "desktop/service/calls/social_calls.h"

#include <nlohmann/json.hpp>

#include "desktop/service/calls/src/handle_query.h"
#include "desktop/service/calls/lenient_json.h"
#include "desktop/service/calls/src/call_status.h"
#include "desktop/service/calls/text_checks.h"

namespace hv::service {
namespace {

using nlohmann::json;

// Equal to the largest signed 32-bit value, although uids travel through this code as int64_t.
constexpr int64_t kMaxUid = 2147483647;
constexpr size_t kMaxContacts = 500;
constexpr size_t kMaxRequests = 200;

// Zero and negative values fail. This matters for records from user_parse, which stores 0 for a
// uid too large for int64_t, so such a member cannot be acted on by uid.
bool uid_given(int64_t uid) { return uid >= 1 && uid <= kMaxUid; }

// The match is exact and case-sensitive, so "Anyone" is refused. Both directions use this list:
// settings read from replies and settings about to be sent.
bool invite_setting(std::string_view s) { return s == "anyone" || s == "contacts" || s == "nobody"; }

// A missing or unknown value reads as "contacts", so a word this code does not know is not taken
// for the widest setting, "anyone".
std::string invite_setting_at(const json& value, std::string_view key) {
  const std::string s = string_or(value, key, "");
  return invite_setting(s) ? s : "contacts";
}

// A reply without a usable user gives a default-constructed User, not an error. The request itself
// has succeeded by then, so the caller still gets a success and must be ready for an empty record.
records::User user_or_empty(const json& reply, std::string_view service_domain) {
  const json* u = member(reply, "user");
  return u ? user_parse(*u, service_domain).value_or(records::User{}) : records::User{};
}

PrivacySettings privacy_read(const json& reply) {
  // Both mail switches read as on when the reply does not supply them.
  return {invite_setting_at(reply, "session_invites"), bool_member(reply, "email_contacts").value_or(true),
          bool_member(reply, "email_sessions").value_or(true)};
}

}  // namespace

// Builds a body with exactly one key, "uid" or "handle", depending on which alternative the
// MemberRef holds. The string "@Ann" becomes {"handle":"ann"}. The error is plain text that the
// callers wrap in ApiError::unexpected.
Result<json, std::string> member_ref_json(const MemberRef& member) {
  if (const auto* uid = std::get_if<int64_t>(&member)) {
    if (!uid_given(*uid)) return Unexpected(std::string("bad member"));
    return json{{"uid", *uid}};
  }
  const auto handle = handle_normalize(std::get<std::string>(member));
  if (!handle) return Unexpected(std::string("That is not a Halvern handle"));
  return json{{"handle", *handle}};
}

// The user is required, since a request without one could not be shown or answered. The time is
// not: a missing "sent_at" goes to the parser as an empty string and the request is kept.
std::optional<ContactRequest> contact_request_read(const json& value, std::string_view service_domain) {
  const json* u = member(value, "user");
  if (!u) return std::nullopt;
  auto user = user_parse(*u, service_domain);
  if (!user) return std::nullopt;
  return ContactRequest{std::move(*user), parse_iso_timestamp(string_or(value, "sent_at", ""))};
}

Result<std::vector<Contact>, ApiError> api_contacts_list(const ApiClient& client, const std::string& device_token,
                                                         std::optional<std::string_view> query) {
  // No query and an empty query are treated alike: both leave the text empty and the path without
  // a "q" parameter.
  const std::string text = member_search_text(query.value_or(""), 40);
  std::string path = "/session/api/contacts";
  // Encoding keeps characters such as "&" or "#" in the search text from ending the parameter
  // early.
  if (!text.empty()) path += "?q=" + query_percent_encode(text);
  return read_call(client, device_token, "GET", path, nullptr, [&](const json& reply) {
    return read_leading<Contact>(array_member(reply, "contacts"), kMaxContacts,
                                 [&](const json& e) -> std::optional<Contact> {
                                   // The entry is itself the user object, with "invites" beside
                                   // the handle and name. In contact requests the user sits one
                                   // level down, under "user".
                                   auto user = user_parse(e, client.service_host());
                                   if (!user) return std::nullopt;
                                   return Contact{std::move(*user), invite_setting_at(e, "invites")};
                                 });
  });
}

Result<ContactRequestResult, ApiError> api_contact_request(const ApiClient& client, const std::string& device_token,
                                                           const MemberRef& member) {
  auto body = member_ref_json(member);
  // A malformed handle or uid stops here, before any request is made.
  if (!body) return ApiError::unexpected(body.error());
  return read_call(client, device_token, "POST", "/session/api/contacts/requests", &*body, [&](const json& reply) {
    // Any status other than "accepted", including a missing one, is reported as "requested", so
    // the caller has just two outcomes to handle.
    return ContactRequestResult{string_or(reply, "status", "") == "accepted" ? "accepted" : "requested",
                                user_or_empty(reply, client.service_host())};
  });
}

Result<ContactRequestLists, ApiError> api_contact_requests_list(const ApiClient& client,
                                                                const std::string& device_token) {
  return read_call(client, device_token, "GET", "/session/api/contacts/requests", nullptr, [&](const json& reply) {
    // Reads one named array. It runs once per direction, so kMaxRequests limits incoming and
    // outgoing separately, and a long incoming list does not crowd out the outgoing one.
    auto list = [&](const char* key) {
      return read_leading<ContactRequest>(array_member(reply, key), kMaxRequests, [&](const json& e) {
        return contact_request_read(e, client.service_host());
      });
    };
    return ContactRequestLists{list("incoming"), list("outgoing")};
  });
}

Status<ApiError> api_contact_answer(const ApiClient& client, const std::string& device_token, int64_t uid,
                                    std::string_view action) {
  // The action becomes a path segment, so it must be one of these three exact words. For uid 7 and
  // "accept" the path ends in "requests/7/accept".
  if (!uid_given(uid) || (action != "accept" && action != "decline" && action != "cancel"))
    return ApiError::unexpected("bad request");
  return post_empty(client, device_token,
                    "/session/api/contacts/requests/" + std::to_string(uid) + "/" + std::string(action));
}

Status<ApiError> api_contact_remove(const ApiClient& client, const std::string& device_token, int64_t uid) {
  // The uid is placed in the path, so it is range-checked before the string is built.
  if (!uid_given(uid)) return ApiError::unexpected("bad member");
  return post_empty(client, device_token, "/session/api/contacts/" + std::to_string(uid) + "/remove");
}

Result<std::vector<BlockedMember>, ApiError> api_blocks_list(const ApiClient& client,
                                                             const std::string& device_token) {
  return read_call(client, device_token, "GET", "/session/api/blocks", nullptr, [&](const json& reply) {
    // Shares the limit used for contacts. Changing kMaxContacts therefore changes how many blocked
    // members are read as well.
    return read_leading<BlockedMember>(array_member(reply, "blocked"), kMaxContacts,
                                       [&](const json& e) -> std::optional<BlockedMember> {
                                         auto user = user_parse(e, client.service_host());
                                         if (!user) return std::nullopt;
                                         // A block without a "blocked_at" time still yields an
                                         // entry, because the member is what unblocking needs.
                                         return BlockedMember{std::move(*user),
                                                              parse_iso_timestamp(string_or(e, "blocked_at", ""))};
                                       });
  });
}

// Accepts a uid or a handle, so someone who is not a contact can be blocked by name. Unblocking
// takes a uid alone.
Result<records::User, ApiError> api_block_member(const ApiClient& client, const std::string& device_token,
                                                 const MemberRef& member) {
  auto body = member_ref_json(member);
  if (!body) return ApiError::unexpected(body.error());
  return read_call(client, device_token, "POST", "/session/api/blocks", &*body,
                   [&](const json& reply) { return user_or_empty(reply, client.service_host()); });
}

Status<ApiError> api_unblock_member(const ApiClient& client, const std::string& device_token, int64_t uid) {
  if (!uid_given(uid)) return ApiError::unexpected("bad member");
  return post_empty(client, device_token, "/session/api/blocks/" + std::to_string(uid) + "/unblock");
}

Result<PrivacySettings, ApiError> api_privacy_get(const ApiClient& client, const std::string& device_token) {
  return read_call(client, device_token, "GET", "/session/api/privacy", nullptr, privacy_read);
}

// Changes just the settings that are given. An absent optional leaves its key out of the body,
// which differs from sending false. The result is read from the reply with privacy_read, so it
// shows what the service reports and not what was asked for.
Result<PrivacySettings, ApiError> api_privacy_set(const ApiClient& client, const std::string& device_token,
                                                  std::optional<std::string_view> session_invites,
                                                  std::optional<bool> email_contacts,
                                                  std::optional<bool> email_sessions) {
  // Starts as an explicit object because a default-constructed json is null. With all three
  // settings absent the body is then {} and not null.
  json body = json::object();
  if (session_invites) {
    // Refused here instead of falling back to "contacts" as the reading side does, since a silent
    // replacement would store a setting nobody chose.
    if (!invite_setting(*session_invites)) return ApiError::unexpected("bad setting");
    body["session_invites"] = std::string(*session_invites);
  }
  if (email_contacts) body["email_contacts"] = *email_contacts;
  if (email_sessions) body["email_sessions"] = *email_sessions;
  return read_call(client, device_token, "POST", "/session/api/privacy", &body, privacy_read);
}

Status<ApiError> api_invite_withdraw(const ApiClient& client, const std::string& device_token, std::string_view sid,
                                     int64_t uid) {
  // Both values go into the path, so either one being bad stops the call.
  if (!session_id_valid(sid) || !uid_given(uid)) return ApiError::unexpected("bad invite");
  return post_empty(client, device_token,
                    session_path(sid, "/invites/" + std::to_string(uid) + "/withdraw"));
}

}  // namespace hv::service
