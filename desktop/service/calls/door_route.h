// The Open Door request router: an operation name of the interface and its
// JSON arguments become one service request (method, path under
// "/session/api" and, for POST and PUT, a JSON object body), or a short error
// text; and the clamp every routed reply passes before the interface sees it.
// Pure functions; they never touch the network. [any]
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace hv::service {

struct DoorRequest {
  std::string method;  // "GET", "POST", "PUT" or "DELETE"
  std::string path;    // "/session/api/...", with its query where it has one
  std::optional<nlohmann::json> body;  // an object for POST and PUT, none otherwise
  bool operator==(const DoorRequest&) const = default;
};

// "unknown operation" for a name outside the table (matched exactly); else
// the first failing argument check's text.
Result<DoorRequest, std::string> door_api_route(std::string_view op, const nlohmann::json& args);

// The reply rebuilt within bounds: depth below 9, strings without control
// characters and at most 2000 characters, arrays of at most 200 elements,
// objects of at most 64 members with names of up to 40 bytes of
// [A-Za-z0-9_-], non-finite numbers as null.
nlohmann::json door_reply_sanitize(const nlohmann::json& reply);

}  // namespace hv::service
