// The session management commands' bodies: the member's sessions with their
// pictures, creating and ending a session, its host rule, a member's role,
// and a session's member list. list_sessions, end_session, set_host_rule
// and set_member_role are prepared bodies: their handlers take the token and
// map the failure. session_create and members take the token themselves;
// members maps a failure with its display text only and keeps the token.
// [any]: bodies run on the blocking pool; no lock is held during a call.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "desktop/bridge/core/body_result.h"
#include "desktop/service/calls/session_calls.h"
#include "desktop/shell/app.h"

namespace hv::bridge {

// Only these many invites and sessions of the list get their pictures
// converted; later ones keep the service's picture addresses.
inline constexpr size_t kListInvitePictures = 20;
inline constexpr size_t kListOwnerPictures = 50;

// The list with the member's own picture, the first 20 invites' "from" and
// "owner" and the first 50 sessions' owners as data addresses.
Result<service::SessionList, service::ApiError> cmd_list_sessions(shell::App& app, const std::string& device_token);
// The new session, written as the interface reads sessions; logs "session created".
BodyResult cmd_session_create(shell::App& app, std::string_view title, std::optional<std::string> starts_at,
                              std::optional<uint32_t> duration_min);
Status<service::ApiError> cmd_end_session(const service::ApiClient& client, const std::string& device_token,
                                          std::string_view sid);
// The host rule the service confirms.
Result<bool, service::ApiError> cmd_set_host_rule(const service::ApiClient& client, const std::string& device_token,
                                                  std::string_view sid, bool on);
Status<service::ApiError> cmd_set_member_role(const service::ApiClient& client, const std::string& device_token,
                                              std::string_view sid, int64_t uid, std::string_view role);
// {"members": [{"avatar", "handle", "name", "role", "uid"}...], "sid"} of
// `sid`, or of the current session when absent: "bad session id", "not in a
// session", or the display text of the failure. Pictures found are kept in
// App's member_info; logs "members: N people, M with a picture".
BodyResult cmd_members(shell::App& app, std::optional<std::string> sid);

// The session's page on the service: base + "/dashboard/sessions/" + sid + "/".
std::string dashboard_url(const service::ApiClient& client, std::string_view sid);

}  // namespace hv::bridge
