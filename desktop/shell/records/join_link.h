// Join links ("halvern-session://join/" + a 22-character session id + any
// number of "/") and the "rejoin.json" record a relaunch leaves for the next
// start. Pure functions; [any].
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace hv::shell {

inline constexpr std::string_view kJoinLinkPrefix = "halvern-session://join/";
inline constexpr std::string_view kLinkScheme = "halvern-session://";
inline constexpr uint64_t kRejoinMaxAgeMs = 300000;
inline constexpr size_t kRejoinTitleChars = 120;
inline constexpr const char* kRejoinFile = "rejoin.json";

// The session id of a join link; none for anything else (another scheme or
// case, a query, a fragment, another path, an id of another length).
std::optional<std::string> parse_deep_link(std::string_view text);

struct Rejoin {
  std::string sid;
  std::string title;
  bool share = false;
  bool operator==(const Rejoin&) const = default;
};

// The compact "rejoin.json" text: {"sid","title","share","ts"}.
std::string rejoin_json(std::string_view sid, std::string_view title, bool share, uint64_t ts_ms);
// What a "rejoin.json" text gives at `now_ms`: an object whose "ts" is an
// unsigned integer less than 300,000 ms old (a future "ts" counts as 0 ms
// old) and whose "sid" is a session id; "title" cut to 120 characters (empty
// when missing or not a text), "share" when a boolean (else false). None otherwise.
std::optional<Rejoin> rejoin_read(std::string_view text, uint64_t now_ms);

}  // namespace hv::shell
