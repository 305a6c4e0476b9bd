// The Open Door profile and matching arguments: the profile a member opens
// their door with, the Ready queue's body, the changes to the saved matching
// profile and the query of the doors listing. Each gives its JSON (or query
// text) or the first failing check's text. Pure functions. [any]
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "base/result.h"

namespace hv::service {

using DoorBody = Result<nlohmann::json, std::string>;

// The profile of "door_open": "my_role", "seeking", then the optional members
// and "mode" (always). Errors: "Pick who you are", "Pick who you are looking
// for", the list texts, "BPM must be between 40 and 300", "bad key", "bad mode".
DoorBody door_profile_validate(const nlohmann::json& args);
// The body of "ready_on": the profile without "hours" when "my_role" is
// given, else {}; "utc_offset" set when it is within -720..840.
DoorBody door_ready_body(const nlohmann::json& args);
// The body of "profile_set": only what is given; "nothing to change" when
// nothing is, "bad rules version" for a bad rules version.
DoorBody door_profile_changes(const nlohmann::json& args);
// "?name=value&..." or the empty text; "bad role", "bad mode", "bad tier" and the list texts.
Result<std::string, std::string> door_match_query(const nlohmann::json& args);

}  // namespace hv::service
