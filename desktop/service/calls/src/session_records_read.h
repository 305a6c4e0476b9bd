// The service client's own readers of session records: the cleanup that
// every SessionInfo read from a list or a creation reply passes through, the
// creation reply, and the invites and members a list reply holds. Lenient:
// a bad field takes its default, a bad entry is dropped, nothing throws.
// `service_domain` is the service's host name (the client's environment):
// join links and avatar addresses must be of it. Pure functions. [any]
#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/records/session_records.h"

namespace hv::service {

// An invite to a session that the signed-in member received.
struct SessionInvite {
  std::string sid;
  std::string title;       // at most 120 characters; "A session" when absent
  std::string role;        // "owner", "cohost", "musician" or "listener"
  records::User from;      // "from", else "owner"; an empty member when neither reads
  std::string at;          // "invited_at", time characters only, at most 40
  bool live = true;
  uint32_t members = 0;    // at most 100
  records::User owner;
  std::string status;      // "upcoming", "now" or empty
  std::string starts_at;   // a timestamp or empty
  uint32_t duration_min = 0;  // at most 720
  std::string expires_at;  // a timestamp or empty
  bool operator==(const SessionInvite&) const = default;
};

// One member of a session as the member list gives it.
struct SessionMember {
  int64_t uid = 0;
  std::string name;    // at most 120 characters
  std::string handle;  // at most 60 characters
  std::string role;    // at most 16 characters
  std::string avatar;  // a media address of the service, or empty
  bool operator==(const SessionMember&) const = default;
};

// The broadcast part of a session object ("broadcast").
using records::broadcast_from_json;

// Cleans a record in place: the title, status, times and file rule in their
// known forms, and the Open Door fields settled. Never fails.
void session_info_normalize(records::SessionInfo& info, std::string_view service_domain);

// The session of a creation reply (its "session" object, or the reply
// itself), read from a few fields only and cleaned; nothing when it has no
// valid session id.
std::optional<records::SessionInfo> session_created_read(const nlohmann::json& reply,
                                                         std::string_view service_domain);

// One invite; nothing when the entry must be dropped (no valid sid, ended).
std::optional<SessionInvite> session_invite_read(const nlohmann::json& value, std::string_view service_domain);
// How many elements of an invite list are read.
inline constexpr size_t kMaxInvites = 50;
// The invites of a bare array or of an object's "invites" array, of the first kMaxInvites elements.
std::vector<SessionInvite> invite_list_read(const nlohmann::json& value, std::string_view service_domain);
// One member; nothing when its "uid" is not a whole number in the signed 64-bit range.
std::optional<SessionMember> session_member_read(const nlohmann::json& value, std::string_view service_domain);

}  // namespace hv::service
