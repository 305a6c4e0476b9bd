// JSON helpers on nlohmann json. `nlohmann::json` keeps object members in
// byte order of their names (compact documents: control messages, reports,
// diagnostics); `nlohmann::ordered_json` keeps insertion order (records
// written in a fixed field order). Outside JSON is read only through the
// strict reader of base/json_reader.h, directly or through json_parse; none
// of these throws.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <string>
#include <string_view>

#include "base/json_reader.h"
#include "base/result.h"

namespace hv {

// Reads one JSON document with json_read into a tree. Duplicate keys keep
// their last value. Fails with the reader's text ("trailing characters at
// line 1 column 3"), or "nesting too deep".
Result<nlohmann::json, std::string> json_parse(std::string_view text, int max_depth = kJsonMaxDepth);
Result<nlohmann::ordered_json, std::string> json_parse_ordered(std::string_view text,
                                                               int max_depth = kJsonMaxDepth);

// The tree of a value read by json_read, for readers written on nlohmann
// trees. Of repeated keys the last value stays.
nlohmann::json json_tree(const JsonValue& value);

// Compact text: no white space; non-ASCII kept as UTF-8; invalid UTF-8 replaced by U+FFFD.
std::string json_compact(const nlohmann::json& value);
std::string json_compact(const nlohmann::ordered_json& value);
// Pretty text with a 2-space indent (settings files).
std::string json_pretty(const nlohmann::json& value);
std::string json_pretty(const nlohmann::ordered_json& value);

}  // namespace hv
