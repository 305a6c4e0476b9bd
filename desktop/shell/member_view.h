// Member pictures and the member object every command answers: a member's
// avatar as a "data:" address out of App's avatar cache, and {"avatar",
// "handle", "name", "uid"} with it. This least form reads the cache only;
// fetching and caching a picture on first use comes with the shell's
// services. [any]
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string>
#include <string_view>

#include "desktop/records/session_records.h"

namespace hv::shell {

class App;

// The cached picture of member `uid` as a data address; "" when the member
// has no avatar or its picture is not to be had.
std::string avatar_data_url(App& app, std::string_view avatar_url, int64_t uid);

// {"avatar": avatar_data_url, "handle", "name", "uid"}.
nlohmann::json user_to_json(App& app, const records::User& user);

}  // namespace hv::shell
