// The lenient reading of service and desktop replies: a body that is not a
// JSON object reads as an empty one, a member of another type as absent.
// Texts are cut to whole UTF-8 characters.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <string_view>

#include "plugin/service/src/service_calls.h"

namespace hv::plugin {

nlohmann::json parseJsonLenient(std::string_view body);
// The string member, else empty; cut to `maxBytes`.
std::string jsonString(const nlohmann::json& object, std::string_view key, size_t maxBytes = SIZE_MAX);
// An integer member (a floating number does not count), else `fallback`.
int64_t jsonInt(const nlohmann::json& object, std::string_view key, int64_t fallback);
bool jsonBool(const nlohmann::json& object, std::string_view key);
// "name" (120 bytes) and "handle" (60 bytes) of the member when it is an object.
UserInfo userFromJson(const nlohmann::json& object, std::string_view key);

// The readers of the pairing replies; `base` is the address the pairing was started at.
PairStartResult pairStartFromReply(int32_t status, std::string_view body, std::string_view base,
                                   std::string_view serviceHost);
PairPollResult pairPollFromReply(int32_t status, std::string_view body, std::string_view serviceHost);

}  // namespace hv::plugin
