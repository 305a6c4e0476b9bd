// JSON helpers on nlohmann json. `nlohmann::json` keeps object members in
// byte order of their names (compact documents: control messages, reports,
// diagnostics); `nlohmann::ordered_json` keeps insertion order (records
// written in a fixed field order). Outside JSON is parsed only through
// json_parse, which never throws.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <string>
#include <string_view>

#include "base/result.h"

namespace hv {

// Nesting deeper than this is refused by json_parse unless the caller asks otherwise.
inline constexpr int kJsonMaxDepth = 128;

// Parses one JSON document (white space around it allowed). Duplicate keys keep
// their last value. Fails with the reader's message, or "nesting too deep".
Result<nlohmann::json, std::string> json_parse(std::string_view text, int max_depth = kJsonMaxDepth);
Result<nlohmann::ordered_json, std::string> json_parse_ordered(std::string_view text,
                                                               int max_depth = kJsonMaxDepth);

// Compact text: no white space; non-ASCII kept as UTF-8; invalid UTF-8 replaced by U+FFFD.
std::string json_compact(const nlohmann::json& value);
std::string json_compact(const nlohmann::ordered_json& value);
// Pretty text with a 2-space indent (settings files).
std::string json_pretty(const nlohmann::json& value);
std::string json_pretty(const nlohmann::ordered_json& value);

}  // namespace hv
