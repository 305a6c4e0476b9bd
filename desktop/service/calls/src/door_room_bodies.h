// The bodies (and the one query) of the Open Door operations of the Ready
// queue, a running room, a session's receipt, broadcasting, stream links and
// the stream chat, built from the interface's arguments. Irregular arguments
// take their defaults; the few refusals are short texts. Pure. [any]
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "base/result.h"
#include "desktop/service/calls/src/door_profile.h"

namespace hv::service {

// {"again": the boolean argument, else true}: "ready_next", "ready_skip".
nlohmann::json door_again_body(const nlohmann::json& args);
// {} or {"uid": a whole number above 0}: "room_skip".
nlohmann::json door_room_skip_body(const nlohmann::json& args);
// {"events": [...]} of the first 50 elements of "events" that name one of the
// twelve kinds; "no events" when none does.
DoorBody door_events_body(const nlohmann::json& args);
// {"version": n}: "receipt_accept", "receipt_decline"; "bad version".
DoorBody door_version_body(const nlohmann::json& args);
// {"split": shares by user id, or null}; "bad split", "The shares must add up to exactly 100%.".
DoorBody door_split_body(const nlohmann::json& args);
// {"contributions": the known kinds of the list, in order}; "bad list".
DoorBody door_contribution_body(const nlohmann::json& args);
// {"destinations": at most 10 ids, "page", "link" when booleans}.
nlohmann::json door_broadcast_body(const nlohmann::json& args);
// {"ttl": "1h", "24h" or "7d", "label": cleaned to 40 characters}.
nlohmann::json door_stream_link_body(const nlohmann::json& args);
// "?after=n" then "&rev=n" when given.
std::string door_stream_chat_query(const nlohmann::json& args);
// {"text": the cleaned chat line}; "bad text" when empty or above 300 characters.
DoorBody door_stream_say_body(const nlohmann::json& args);

}  // namespace hv::service
