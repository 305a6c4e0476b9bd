// The inbox and privacy commands' bodies: what waits for the member
// (invites, contact requests, reminders) and the member's privacy settings.
// Service bodies: the device token taken first ("signed_out" without one,
// and nothing sent), one call, the common failure mapping.
// [any]: bodies run on the blocking pool.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "desktop/bridge/core/body_result.h"
#include "desktop/shell/app.h"

namespace hv::bridge {

// Only this many invites and contact requests are answered; reminders all.
inline constexpr size_t kInboxInvitesMax = 30;
inline constexpr size_t kInboxRequestsMax = 30;

// {"contact_requests", "invites", "reminders"}, members as member objects
// with pictures.
BodyResult cmd_inbox_poll(shell::App& app);
// {"email_contacts", "email_sessions", "session_invites"}.
BodyResult cmd_privacy_get(shell::App& app);
// Sends only the settings given and answers the service's whole new record;
// a "session_invites" other than "anyone", "nobody" or "contacts" is "bad
// setting" (after the token, so signed out still answers "signed_out").
BodyResult cmd_privacy_set(shell::App& app, std::optional<std::string> session_invites,
                           std::optional<bool> email_contacts, std::optional<bool> email_sessions);

}  // namespace hv::bridge
