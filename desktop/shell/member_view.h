// Member pictures and the member object every command answers. A member's
// picture reaches the interface only as a "data:" address built from a
// picture fetched once from the service's "media/" folder and kept in App's
// avatar cache for the run; never as a network address. [any]: callers run
// on the blocking pool, often several at once; no lock is held during a
// download.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string>
#include <string_view>

#include "desktop/records/session_records.h"

namespace hv::shell {

class App;

// "data:<media type>;base64,<bytes>" of the picture at `avatar_url`; "" when
// the address is empty or not a picture address of the service, or when the
// download fails (logged; nothing cached, so a later call tries again).
// `uid` only names the member in the log line.
std::string avatar_data_url(App& app, std::string_view avatar_url, int64_t uid);

// {"avatar": avatar_data_url, "handle", "name", "uid"}.
nlohmann::json user_to_json(App& app, const records::User& user);

// One result of a handle search, as user_to_json.
nlohmann::json handle_search_item(App& app, const records::User& user);

// Body of "avatar_of": the picture that listing the session's members
// stored for `uid`, or ""; never downloads.
std::string cmd_avatar_of(App& app, int64_t uid);

}  // namespace hv::shell
