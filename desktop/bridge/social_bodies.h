// The invite, contact, block and handle commands' bodies. All are service
// bodies: the device token taken first ("signed_out" without one, and
// nothing sent), one call whose own checks ("bad invite", "bad member",
// "bad request", "That is not a Halvern handle", "sid") arrive unchanged,
// the common failure mapping. Every member answered carries its picture as a
// data address, within the per-list limits below.
// [any]: bodies run on the blocking pool; no lock is held during a call.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/bridge/core/body_result.h"
#include "desktop/service/calls/social_calls.h"
#include "desktop/shell/app.h"

namespace hv::bridge {

// Per direction, only this many contact requests are answered; and this
// many handle results.
inline constexpr size_t kContactRequestsMax = 100;
inline constexpr size_t kHandleResultsMax = 8;

// Invites: the list with the inviters' pictures; "invited", "admitted" or
// "blocked:" and the service's text; null.
BodyResult cmd_invites_list(shell::App& app);
BodyResult cmd_session_invite(shell::App& app, std::string_view sid, std::string_view handle, std::string_view role);
BodyResult cmd_invite_answer(shell::App& app, std::string_view sid, bool accept);
BodyResult cmd_invite_withdraw(shell::App& app, std::string_view sid, int64_t uid);

// Contacts (the first 60 with pictures), requests, blocks and handles.
BodyResult cmd_contacts_list(shell::App& app, std::optional<std::string> query);
// {"status": "accepted" or "requested", "user": member object}.
BodyResult cmd_contact_request(shell::App& app, const service::MemberRef& member);
BodyResult cmd_contact_answer(shell::App& app, int64_t uid, std::string_view action);
BodyResult cmd_contact_remove(shell::App& app, int64_t uid);
// {"incoming": [...], "outgoing": [...]}, each cut to 100.
BodyResult cmd_contact_requests_list(shell::App& app);
// The blocked member as a member object (texts empty and uid 0 when the
// service names none).
BodyResult cmd_block_member(shell::App& app, const service::MemberRef& member);
BodyResult cmd_unblock_member(shell::App& app, int64_t uid);
BodyResult cmd_blocks_list(shell::App& app);
// At most 8 member objects.
BodyResult cmd_handles_search(shell::App& app, std::string_view query);

}  // namespace hv::bridge
