/*
 * Converts parsed JsonValue nodes to C++ types and feeds records to a setter, giving a readable
 * fault text on the first mismatch. The json_as functions check the kind, and for integers the
 * range, of one value; json_read_record_erased matches an object's keys or an array's positions to
 * a field list and calls set with the field's index. A wrong kind is worded "invalid type", an
 * integer out of range "invalid value".
 */
#include "base/json_fields.h"

#include <algorithm>

#include "base/check.h"
#include "fmt/format.h"

namespace hv {
namespace {

JsonFault value_fault(const JsonValue& found, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", json_found_text(found), expected);
}

}  // namespace

std::string json_found_text(const JsonValue& v) {
  switch (v.kind) {
    case JsonValue::Kind::kNull: return "null";
    case JsonValue::Kind::kBool: return v.boolean ? "boolean `true`" : "boolean `false`";
    case JsonValue::Kind::kUnsigned: return fmt::format("integer `{}`", v.unsigned_value);
    case JsonValue::Kind::kNegative: return fmt::format("integer `{}`", v.negative_value);
    case JsonValue::Kind::kFloat: return fmt::format("floating point `{}`", v.float_value);
    case JsonValue::Kind::kString: return fmt::format("string \"{}\"", v.text);
    case JsonValue::Kind::kArray: return "sequence";
    case JsonValue::Kind::kObject: return "map";
  }
  return "value";
}

JsonFault json_type_fault(const JsonValue& found, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", json_found_text(found), expected);
}

Result<bool, JsonFault> json_as_bool(const JsonValue& v) {
  if (v.kind != JsonValue::Kind::kBool) return Unexpected(json_type_fault(v, "a boolean"));
  return v.boolean;
}

Result<std::string, JsonFault> json_as_string(const JsonValue& v) {
  if (v.kind != JsonValue::Kind::kString) return Unexpected(json_type_fault(v, "a string"));
  return v.text;
}

Result<uint64_t, JsonFault> json_as_unsigned(const JsonValue& v, uint64_t max, std::string_view type_name) {
  switch (v.kind) {
    case JsonValue::Kind::kUnsigned:
      // With max 255, 300 is an invalid value, while 5.0 is an invalid type: a float is not
      // converted, even a whole one.
      if (v.unsigned_value > max) return Unexpected(value_fault(v, type_name));
      return v.unsigned_value;
    case JsonValue::Kind::kNegative: return Unexpected(value_fault(v, type_name));
    default: return Unexpected(json_type_fault(v, type_name));
  }
}

// Made for ranges with min at or below zero and max at or above it: a kUnsigned value is tested
// against max alone, a kNegative one against min alone.
Result<int64_t, JsonFault> json_as_signed(const JsonValue& v, int64_t min, int64_t max, std::string_view type_name) {
  switch (v.kind) {
    case JsonValue::Kind::kUnsigned:
      // Compared as unsigned, so that a value such as 2^63 is refused before the cast could turn
      // it negative.
      if (v.unsigned_value > static_cast<uint64_t>(max)) return Unexpected(value_fault(v, type_name));
      return static_cast<int64_t>(v.unsigned_value);
    case JsonValue::Kind::kNegative:
      if (v.negative_value < min) return Unexpected(value_fault(v, type_name));
      return v.negative_value;
    default: return Unexpected(json_type_fault(v, type_name));
  }
}

Result<double, JsonFault> json_as_number(const JsonValue& v, std::string_view type_name) {
  switch (v.kind) {
    // Integers beyond 2^53 may be rounded to a nearby double.
    case JsonValue::Kind::kUnsigned: return static_cast<double>(v.unsigned_value);
    case JsonValue::Kind::kNegative: return static_cast<double>(v.negative_value);
    case JsonValue::Kind::kFloat: return v.float_value;
    default: return Unexpected(json_type_fault(v, type_name));
  }
}

Status<JsonFault> json_read_record_erased(const JsonValue& value, std::string_view record,
                                          std::span<const JsonField> fields, size_t min_items, void* context,
                                          JsonFieldSetter set) {
  // The mask seen holds one bit per field, so a 65th field would have no bit.
  HV_CHECK(fields.size() <= 64);
  using Absent = JsonField::Absent;
  if (value.is_object()) {
    uint64_t seen = 0;
    for (const JsonMember& m : value.members) {
      size_t i = 0;
      while (i < fields.size() && fields[i].key != m.key) ++i;
      if (i == fields.size()) continue;  // unknown keys are skipped
      const uint64_t bit = uint64_t{1} << i;
      // A null optional also counts as seen, so a second member with its key is still a duplicate.
      if (seen & bit) return fmt::format("duplicate field `{}`", m.key);
      seen |= bit;
      if (fields[i].absent == Absent::kOptional && m.value.kind == JsonValue::Kind::kNull) continue;
      // set runs in document order as members are read, so a later fault leaves earlier fields
      // already set.
      if (Status<JsonFault> s = set(context, i, m.value); !s) return s;
    }
    for (size_t i = 0; i < fields.size(); ++i) {
      if (fields[i].absent == Absent::kRequired && !(seen & (uint64_t{1} << i))) {
        return fmt::format("missing field `{}`", fields[i].key);
      }
    }
    return {};
  }
  if (value.is_array()) {
    const size_t n = value.items.size();
    for (size_t i = 0; i < n && i < fields.size(); ++i) {
      const JsonValue& item = value.items[i];
      if (fields[i].absent == Absent::kOptional && item.kind == JsonValue::Kind::kNull) continue;
      if (Status<JsonFault> s = set(context, i, item); !s) return s;
    }
    if (n > fields.size()) return fmt::format("invalid length {}, expected fewer elements in array", n);
    // An empty array fails even with min_items 0. With three fields and min_items 2, one item is
    // too few, two or three pass and four are too many. The fields' absent marks play no part in
    // the count.
    if (n < std::max<size_t>(min_items, 1)) {
      return fmt::format("invalid length {}, expected struct {} with {} elements", n, record, fields.size());
    }
    return {};
  }
  return json_type_fault(value, fmt::format("struct {}", record));
}

}  // namespace hv
