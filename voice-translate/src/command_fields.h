// Reading the fields of one command object: absent fields take their
// default; a field of the wrong JSON type gives nullopt so that the caller
// answers with its own error.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace hv::vt {

// The "id" to echo: any JSON value, null when absent.
inline nlohmann::json command_id(const nlohmann::json& cmd) {
  auto it = cmd.find("id");
  return it == cmd.end() ? nlohmann::json() : *it;
}

inline std::optional<std::string> text_field(const nlohmann::json& cmd, const char* key, std::string fallback) {
  auto it = cmd.find(key);
  if (it == cmd.end()) return fallback;
  if (!it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Non-negative integers only; a negative or fractional number is the wrong type.
inline std::optional<uint64_t> unsigned_field(const nlohmann::json& cmd, const char* key, uint64_t fallback) {
  auto it = cmd.find(key);
  if (it == cmd.end()) return fallback;
  if (!it->is_number_unsigned()) return std::nullopt;
  return it->get<uint64_t>();
}

// Any number, fractions cut toward zero and values saturated to 64 bits.
inline std::optional<int64_t> integer_field(const nlohmann::json& cmd, const char* key, int64_t fallback) {
  auto it = cmd.find(key);
  if (it == cmd.end()) return fallback;
  if (it->is_number_unsigned()) {
    uint64_t v = it->get<uint64_t>();
    return v > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(v);
  }
  if (it->is_number_integer()) return it->get<int64_t>();
  if (it->is_number_float()) {
    double v = it->get<double>();
    if (!(v > -9.2e18)) return v != v ? 0 : INT64_MIN;  // NaN cannot come from JSON text; kept total
    if (v > 9.2e18) return INT64_MAX;
    return static_cast<int64_t>(v);
  }
  return std::nullopt;
}

}  // namespace hv::vt
