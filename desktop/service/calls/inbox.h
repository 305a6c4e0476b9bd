// The inbox: with one request, what waits for the signed-in member -- session
// invites, incoming contact requests and reminders of sessions that start
// soon. [any]
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "desktop/service/calls/api_client.h"
#include "desktop/service/calls/src/session_records_read.h"
#include "desktop/service/calls/social_calls.h"

namespace hv::service {

struct SessionReminder {
  std::string sid;
  std::string title;      // at most 120 characters; "A session" when absent
  std::string starts_at;  // a timestamp or empty
  int64_t starts_in = 0;  // seconds, within -86400..86400
  bool operator==(const SessionReminder&) const = default;
};

struct Inbox {
  std::vector<SessionInvite> invites;              // at most 50
  std::vector<ContactRequest> contact_requests;    // at most 200
  std::vector<SessionReminder> reminders;          // at most 20
  bool operator==(const Inbox&) const = default;
};

// Never fails: a reply that is not an object gives three empty lists.
Inbox inbox_read(const nlohmann::json& reply, std::string_view service_domain);

Result<Inbox, ApiError> api_inbox(const ApiClient& client, const std::string& device_token);

}  // namespace hv::service
