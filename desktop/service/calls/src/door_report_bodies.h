// The bodies of an Open Door abuse report and of a stream moderation command,
// built from the interface's arguments, or the text the interface shows when
// they are refused (nothing is sent then). Pure functions. [any]
#pragma once

#include <nlohmann/json.hpp>

#include "desktop/service/calls/src/door_profile.h"

namespace hv::service {

// {"category", "block", "note" when not empty, "uid" for a room member}.
// Errors: "Pick what happened", "Say in a few words what happened (at least 10 characters).".
DoorBody door_report_body(const nlohmann::json& args, bool with_member);
// {"action", and what the action takes}. Errors: "bad action", "bad seconds",
// "bad on", "bad hours", "bad target", "bad message".
DoorBody stream_mod_body(const nlohmann::json& args);

}  // namespace hv::service
