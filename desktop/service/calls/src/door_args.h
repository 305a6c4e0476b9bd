// The readers and cleaners that the Open Door operations apply to the
// interface's arguments before they go into a path, a query or a body: the id
// checks, the slug and language lists, and the stream chat's text cleanup.
// Each gives a clean value or one short error text. Pure functions. [any]
#pragma once

#include <cstddef>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "desktop/service/calls/text_checks.h"

namespace hv::service {

using DoorList = Result<std::vector<std::string>, std::string>;

// The member `key` of `args`, or JSON null when `args` is not an object or
// has no such member (both count as an argument that is not given).
const nlohmann::json& door_arg(const nlohmann::json& args, std::string_view key);
bool door_arg_given(const nlohmann::json& args, std::string_view key);

// 12 characters of "A"-"Z", "a"-"z", "0"-"9", "-" and "_": a door or knock id.
bool is_door_id(std::string_view text);
// 11 characters of the same alphabet.
bool is_stream_link_id(std::string_view text);
// 1 to 40 characters of "a"-"z", "0"-"9" and "-".
bool is_slug(std::string_view text);

// "sid" when it is a session id, else "bad session".
Result<std::string, std::string> door_arg_sid(const nlohmann::json& args);
// "id" when it is a door id, else "bad id".
Result<std::string, std::string> door_arg_id(const nlohmann::json& args);

// An array of at most `limit` slugs ("expected a list", "too many", "bad value").
DoorList read_slug_list(const nlohmann::json& value, size_t limit);
// An array of at most 5 two-letter lower-case codes ("expected a list",
// "too many", "bad language").
DoorList read_language_list(const nlohmann::json& value);

// A stream chat line: control, zero-width and direction characters dropped,
// at most 301 characters kept, runs of white space folded into one blank and
// the ends trimmed. The caller refuses more than 300.
std::string clean_chat_text(std::string_view text);

}  // namespace hv::service
