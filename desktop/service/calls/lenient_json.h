// Lenient reads of service JSON: a missing member or one of another kind
// gives nothing, and the caller takes its default.
#pragma once

#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace hv::service {

// The member `key` of an object, or nullptr (also for a value that is not an object).
inline const nlohmann::json* member(const nlohmann::json& value, std::string_view key) {
  if (!value.is_object()) return nullptr;
  const auto it = value.find(key);
  return it == value.end() ? nullptr : &*it;
}

inline const std::string* string_member(const nlohmann::json& value, std::string_view key) {
  const nlohmann::json* m = member(value, key);
  return m && m->is_string() ? m->get_ptr<const std::string*>() : nullptr;
}

inline std::string string_or(const nlohmann::json& value, std::string_view key, std::string_view fallback) {
  const std::string* s = string_member(value, key);
  return s ? *s : std::string(fallback);
}

// The member's array, or nullptr.
inline const nlohmann::json* array_member(const nlohmann::json& value, std::string_view key) {
  const nlohmann::json* m = member(value, key);
  return m && m->is_array() ? m : nullptr;
}

inline std::optional<bool> bool_member(const nlohmann::json& value, std::string_view key) {
  const nlohmann::json* m = member(value, key);
  if (!m || !m->is_boolean()) return std::nullopt;
  return m->get<bool>();
}

inline bool literal_true(const nlohmann::json& value, std::string_view key) {
  return bool_member(value, key).value_or(false);
}

// A whole number (written without fraction or exponent) from 0 up.
inline std::optional<uint64_t> whole_unsigned(const nlohmann::json& v) {
  if (v.is_number_unsigned()) return v.get<uint64_t>();
  if (v.is_number_integer() && v.get<int64_t>() >= 0) return static_cast<uint64_t>(v.get<int64_t>());
  return std::nullopt;
}

// A whole number within the signed 64-bit range.
inline std::optional<int64_t> whole_signed(const nlohmann::json& v) {
  if (v.is_number_unsigned()) {
    const uint64_t u = v.get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
    return static_cast<int64_t>(u);
  }
  if (v.is_number_integer()) return v.get<int64_t>();
  return std::nullopt;
}

inline std::optional<uint64_t> unsigned_member(const nlohmann::json& value, std::string_view key) {
  const nlohmann::json* m = member(value, key);
  return m ? whole_unsigned(*m) : std::nullopt;
}

inline std::optional<int64_t> signed_member(const nlohmann::json& value, std::string_view key) {
  const nlohmann::json* m = member(value, key);
  return m ? whole_signed(*m) : std::nullopt;
}

// Calls `read` on at most the first `max_count` elements of `array` (when it
// is one), keeping the results it gives.
template <class T, class Read>
std::vector<T> read_leading(const nlohmann::json* array, size_t max_count, Read read) {
  std::vector<T> out;
  if (!array || !array->is_array()) return out;
  size_t seen = 0;
  for (const auto& element : *array) {
    if (seen++ == max_count) break;
    if (auto item = read(element)) out.push_back(std::move(*item));
  }
  return out;
}

}  // namespace hv::service
