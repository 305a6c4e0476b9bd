// The session calls of the service: list, create and end sessions, change a
// session's host rule, list members and change their roles, invite by
// handle, list and answer received invites, look up handles, and report a
// member removed from an encrypted session. Each call checks its arguments
// first (a failed check sends nothing and gives Unexpected with a short
// text), sends one request and blocks until the reply is read. [any]
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "desktop/records/session_records.h"
#include "desktop/service/calls/api_client.h"
#include "desktop/service/calls/src/session_records_read.h"

namespace hv::service {

struct SessionList {
  records::User user;  // an empty member when the reply has none
  std::vector<records::SessionInfo> sessions;
  std::vector<SessionInvite> invites;
  bool operator==(const SessionList&) const = default;
};

// The sessions of the signed-in member; only 200 succeeds.
Result<SessionList, ApiError> api_sessions_list(const ApiClient& client, const std::string& device_token);

// Creates a session. The title is cleaned and cut to 80 characters; a start
// time must carry its zone ("Z" or an offset); a length (15 to 720 minutes)
// is sent only with a start time and dropped without one.
Result<records::SessionInfo, ApiError> api_session_create(const ApiClient& client, const std::string& device_token,
                                                          std::string_view title,
                                                          std::optional<std::string_view> starts_at,
                                                          std::optional<uint32_t> duration_min);

// Ends a session; 200, 204 and 410 (already over) succeed.
Status<ApiError> api_session_end(const ApiClient& client, const std::string& device_token, std::string_view sid);

// Sets the host rule and gives the value the service confirms (the value sent
// when its reply does not say).
Result<bool, ApiError> api_session_settings(const ApiClient& client, const std::string& device_token,
                                            std::string_view sid, bool host_owner_decides);

Result<std::vector<SessionMember>, ApiError> api_members_list(const ApiClient& client,
                                                              const std::string& device_token, std::string_view sid);

// `role` is "cohost", "musician" or "listener"; the owner role can't be given.
Status<ApiError> api_member_role_set(const ApiClient& client, const std::string& device_token, std::string_view sid,
                                     int64_t uid, std::string_view role);

// Gives "admitted", "invited", or "blocked:" and the text to show when the
// person takes invites only from contacts.
Result<std::string, ApiError> api_session_invite(const ApiClient& client, const std::string& device_token,
                                                 std::string_view sid, std::string_view handle,
                                                 std::string_view role);

Result<std::vector<SessionInvite>, ApiError> api_invites_list(const ApiClient& client,
                                                              const std::string& device_token);

Status<ApiError> api_invite_answer(const ApiClient& client, const std::string& device_token, std::string_view sid,
                                   bool accept);

// At most 20 members whose handle or name matches; a query of fewer than two
// usable characters gives the empty list without a request.
Result<std::vector<records::User>, ApiError> api_handles_search(const ApiClient& client,
                                                                const std::string& device_token,
                                                                std::string_view query);

// Reports that `uid` was removed from the encrypted room at `epoch`; only 200 succeeds.
Status<ApiError> api_e2e_removed(const ApiClient& client, const std::string& device_token, std::string_view sid,
                                 uint64_t uid, uint64_t epoch);

}  // namespace hv::service
