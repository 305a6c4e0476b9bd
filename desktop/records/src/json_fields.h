// Strict readers of single JSON values for the record readers, with error
// texts that name what was found and what was expected
// ("invalid type: null, expected a string"). Private to hv_records.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace hv::records::json_fields {

using nlohmann::json;
// An error text, or nullopt when the value was taken.
using Error = std::optional<std::string>;

// What a value is, for error texts: null, boolean `true`, integer `5`,
// floating point `1.5`, string "x", map, sequence.
std::string describe(const json& v);

std::string invalid_type(const json& v, std::string_view expected);
std::string missing_field(std::string_view name);
std::string duplicate_field(std::string_view name);
std::string invalid_length(size_t len, std::string_view expected);

// A JSON integer is a number written without fraction or exponent.
inline bool is_integer(const json& v) { return v.is_number_integer(); }

Error read_string(const json& v, std::string& out);
Error read_bool(const json& v, bool& out);
Error read_u32(const json& v, uint32_t& out);
Error read_u64(const json& v, uint64_t& out);
Error read_i64(const json& v, int64_t& out);

// A non-negative JSON integer, capped; nullopt for any other value.
std::optional<uint64_t> lenient_unsigned(const json& v, uint64_t cap);

}  // namespace hv::records::json_fields
