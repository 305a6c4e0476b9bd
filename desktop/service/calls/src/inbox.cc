/*
 * Fetches the member's inbox and turns the reply into reminders, invites and contact requests.
 * api_inbox makes the call and gives the reply to inbox_read, which reads each list separately
 * with its own limit and element reader, passing the service's domain to the readers of invites
 * and contact requests.
 */
#include "desktop/service/calls/inbox.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "base/utf8.h"
#include "desktop/service/calls/lenient_json.h"
#include "desktop/service/calls/src/call_status.h"
#include "desktop/service/calls/text_checks.h"

namespace hv::service {
namespace {

using nlohmann::json;

constexpr int64_t kReminderWindow = 86400;

// A valid session id and a starts_in are required, and without either the entry yields nothing. A
// missing title becomes "A session".
std::optional<SessionReminder> reminder_read(const json& value) {
  const std::string* sid = string_member(value, "sid");
  if (!sid || !session_id_valid(*sid)) return std::nullopt;
  const auto starts_in = signed_member(value, "starts_in");
  if (!starts_in) return std::nullopt;
  // Cut first, then cleaned: a reminder's title may end shorter than 120.
  const std::string* title = string_member(value, "title");
  return SessionReminder{*sid, title ? strip_control_chars(utf8_truncate_chars(*title, 120), 120) : "A session",
                         parse_iso_timestamp(string_or(value, "starts_at", "")),
                         std::clamp(*starts_in, -kReminderWindow, kReminderWindow)};
}

}  // namespace

Inbox inbox_read(const json& reply, std::string_view service_domain) {
  Inbox inbox;
  inbox.reminders = read_leading<SessionReminder>(array_member(reply, "reminders"), 20, reminder_read);
  inbox.invites = read_leading<SessionInvite>(array_member(reply, "invites"), kMaxInvites, [&](const json& e) {
    return session_invite_read(e, service_domain);
  });
  inbox.contact_requests = read_leading<ContactRequest>(
      array_member(reply, "contact_requests"), 200,
      [&](const json& e) { return contact_request_read(e, service_domain); });
  return inbox;
}

Result<Inbox, ApiError> api_inbox(const ApiClient& client, const std::string& device_token) {
  // The client's own service host is the domain that entries are read against.
  return read_call(client, device_token, "GET", "/session/api/inbox", nullptr,
                   [&](const json& reply) { return inbox_read(reply, client.service_host()); });
}

}  // namespace hv::service
