/*
 * Checks the type and range of one JSON value before copying it out, and words the refusal when a
 * check fails. A wrong type goes through invalid_type, which puts describe's wording of the value
 * before the expected type. The readers write their output only after the checks pass, so on an
 * error the caller's variable keeps its old value. lenient_unsigned stands apart: it gives no
 * reason and caps large numbers instead of refusing them.
 */
#include "desktop/records/src/json_fields.h"

#include <limits>

#include <fmt/format.h>

namespace hv::records::json_fields {

std::string describe(const json& v) {
  switch (v.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return fmt::format("boolean `{}`", v.get<bool>() ? "true" : "false");
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
      return fmt::format("integer `{}`", v.dump());
    case json::value_t::number_float:
      return fmt::format("floating point `{}`", v.dump());
    case json::value_t::string:
      // By default dump throws on a string that is not valid UTF-8. The replace handler puts
      // U+FFFD in place of the bad bytes, so wording an error cannot itself fail on them.
      return fmt::format("string {}", v.dump(-1, ' ', false, json::error_handler_t::replace));
    case json::value_t::object:
      return "map";
    case json::value_t::array:
      return "sequence";
    default:
      return "value";
  }
}

std::string invalid_type(const json& v, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe(v), expected);
}
std::string missing_field(std::string_view name) { return fmt::format("missing field `{}`", name); }
std::string duplicate_field(std::string_view name) { return fmt::format("duplicate field `{}`", name); }
std::string invalid_length(size_t len, std::string_view expected) {
  return fmt::format("invalid length {}, expected {}", len, expected);
}

Error read_string(const json& v, std::string& out) {
  if (!v.is_string()) return invalid_type(v, "a string");
  out = v.get_ref<const std::string&>();
  return std::nullopt;
}

Error read_bool(const json& v, bool& out) {
  if (!v.is_boolean()) return invalid_type(v, "a boolean");
  out = v.get<bool>();
  return std::nullopt;
}

namespace {

Error read_unsigned(const json& v, uint64_t max, std::string_view name, uint64_t& out) {
  // The unsigned test must come first: nlohmann's is_number_integer is also true for unsigned
  // values, and reading 2^63 or more as int64_t would turn it negative.
  if (v.is_number_unsigned()) {
    const uint64_t u = v.get<uint64_t>();
    if (u > max) return fmt::format("invalid value: integer `{}`, expected {}", u, name);
    out = u;
    return std::nullopt;
  }
  // A signed value can still be non-negative here, as in json(5) built from an int, so it is
  // checked against max as well.
  if (v.is_number_integer()) {
    const int64_t i = v.get<int64_t>();
    if (i < 0) return fmt::format("invalid value: integer `{}`, expected {}", i, name);
    if (uint64_t(i) > max) return fmt::format("invalid value: integer `{}`, expected {}", i, name);
    out = uint64_t(i);
    return std::nullopt;
  }
  return invalid_type(v, name);
}

}  // namespace

Error read_u32(const json& v, uint32_t& out) {
  uint64_t u = 0;
  // Reading through 64 bits lets the range check see the whole number: 4294967296 is refused with
  // "expected u32" instead of being cut to 0 by the cast.
  if (auto e = read_unsigned(v, std::numeric_limits<uint32_t>::max(), "u32", u)) return e;
  out = static_cast<uint32_t>(u);
  return std::nullopt;
}

Error read_u64(const json& v, uint64_t& out) {
  return read_unsigned(v, std::numeric_limits<uint64_t>::max(), "u64", out);
}

Error read_i64(const json& v, int64_t& out) {
  if (v.is_number_unsigned()) {
    const uint64_t u = v.get<uint64_t>();
    // 9223372036854775807 is the largest value that passes. One more would not fit int64_t, so it
    // is refused before the cast.
    if (u > uint64_t(std::numeric_limits<int64_t>::max())) {
      return fmt::format("invalid value: integer `{}`, expected i64", u);
    }
    out = int64_t(u);
    return std::nullopt;
  }
  if (v.is_number_integer()) {
    out = v.get<int64_t>();
    return std::nullopt;
  }
  return invalid_type(v, "i64");
}

// With a cap of 10000, 20000 gives 10000 and 7 gives 7, while -1, 1.5 and "7" give nullopt.
std::optional<uint64_t> lenient_unsigned(const json& v, uint64_t cap) {
  if (v.is_number_unsigned()) return std::min(v.get<uint64_t>(), cap);
  if (v.is_number_integer() && v.get<int64_t>() >= 0) return std::min(uint64_t(v.get<int64_t>()), cap);
  return std::nullopt;
}

}  // namespace hv::records::json_fields
