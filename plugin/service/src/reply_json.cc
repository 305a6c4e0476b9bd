/*
 * Reads typed members out of JSON replies, so that a missing or mistyped one gives an empty or
 * fallback value. parseJsonLenient makes sure there is an object to look in, and the typed readers
 * all find their value through member.
 */
#include "plugin/service/src/reply_json.h"

#include <limits>

#include "base/json.h"
#include "base/utf8.h"

namespace hv::plugin {

namespace {

// The pointer leads into `object` and is good only while that lives unchanged.
const nlohmann::json* member(const nlohmann::json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

}  // namespace

nlohmann::json parseJsonLenient(std::string_view body) {
  auto doc = json_parse(body);
  if (!doc || !doc->is_object()) return nlohmann::json::object();
  return std::move(*doc);
}

std::string jsonString(const nlohmann::json& object, std::string_view key, size_t maxBytes) {
  const auto* v = member(object, key);
  if (v == nullptr || !v->is_string()) return {};
  return std::string(utf8_truncate_bytes(v->get_ref<const std::string&>(), maxBytes));
}

int64_t jsonInt(const nlohmann::json& object, std::string_view key, int64_t fallback) {
  const auto* v = member(object, key);
  if (v == nullptr) return fallback;
  // Tested first because is_number_integer is also true for unsigned values. One above the signed
  // range is capped, not wrapped to a negative: 9223372036854775808 gives 9223372036854775807.
  if (v->is_number_unsigned()) {
    const uint64_t u = v->get<uint64_t>();
    return u > uint64_t(std::numeric_limits<int64_t>::max()) ? std::numeric_limits<int64_t>::max() : int64_t(u);
  }
  if (v->is_number_integer()) return v->get<int64_t>();
  return fallback;
}

// Only a real `true` counts; the number 1 or the text "true" reads as false.
bool jsonBool(const nlohmann::json& object, std::string_view key) {
  const auto* v = member(object, key);
  return v != nullptr && v->is_boolean() && v->get<bool>();
}

UserInfo userFromJson(const nlohmann::json& object, std::string_view key) {
  const auto* v = member(object, key);
  if (v == nullptr || !v->is_object()) return {};
  return {jsonString(*v, "name", 120), jsonString(*v, "handle", 60)};
}

}  // namespace hv::plugin
