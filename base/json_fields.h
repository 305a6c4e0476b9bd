// Typed reading of values of the strict JSON reader (json_reader.h), with
// the fault texts the interface shows: "invalid type: string \"3\",
// expected u32", "invalid value: integer `-1`, expected u32"; and the one
// reader of records sent by the interface -- an object keyed by field name,
// or an array of the fields in field order -- with "missing field `k`",
// "duplicate field `k`" and the length faults. Pure functions, [any] thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/json_reader.h"
#include "base/result.h"

namespace hv {

using JsonFault = std::string;

// What was found, as the fault texts name it: "string \"3\"", "integer `-1`",
// "floating point `2.5`", "boolean `true`", "null", "sequence", "map".
std::string json_found_text(const JsonValue& value);
// "invalid type: " found ", expected " expected.
JsonFault json_type_fault(const JsonValue& found, std::string_view expected);

Result<bool, JsonFault> json_as_bool(const JsonValue& value);
Result<std::string, JsonFault> json_as_string(const JsonValue& value);
// A whole number from 0 to `max`; `type_name` names the type in faults ("u32").
Result<uint64_t, JsonFault> json_as_unsigned(const JsonValue& value, uint64_t max, std::string_view type_name);
Result<int64_t, JsonFault> json_as_signed(const JsonValue& value, int64_t min, int64_t max,
                                          std::string_view type_name);
// Any number.
Result<double, JsonFault> json_as_number(const JsonValue& value, std::string_view type_name);

template <class T>
struct JsonAs;

// Reads `value` as T: bool, std::string, the fixed-width integers, float,
// double, std::optional<T> (null is none), std::vector<T>, or JsonValue itself.
template <class T>
Result<T, JsonFault> json_as(const JsonValue& value) {
  return JsonAs<T>::read(value);
}

template <>
struct JsonAs<bool> {
  static Result<bool, JsonFault> read(const JsonValue& v) { return json_as_bool(v); }
};
template <>
struct JsonAs<std::string> {
  static Result<std::string, JsonFault> read(const JsonValue& v) { return json_as_string(v); }
};
template <>
struct JsonAs<JsonValue> {
  static Result<JsonValue, JsonFault> read(const JsonValue& v) { return v; }
};

template <class T>
constexpr std::string_view json_int_name() {
  if constexpr (std::is_same_v<T, uint8_t>) return "u8";
  if constexpr (std::is_same_v<T, uint16_t>) return "u16";
  if constexpr (std::is_same_v<T, uint32_t>) return "u32";
  if constexpr (std::is_same_v<T, uint64_t>) return "u64";
  if constexpr (std::is_same_v<T, int32_t>) return "i32";
  if constexpr (std::is_same_v<T, int64_t>) return "i64";
  if constexpr (std::is_same_v<T, float>) return "f32";
  if constexpr (std::is_same_v<T, double>) return "f64";
}

template <class T>
  requires(std::is_integral_v<T> && !std::is_same_v<T, bool>)
struct JsonAs<T> {
  static Result<T, JsonFault> read(const JsonValue& v) {
    if constexpr (std::is_unsigned_v<T>) {
      auto r = json_as_unsigned(v, std::numeric_limits<T>::max(), json_int_name<T>());
      if (!r) return Unexpected(r.error());
      return static_cast<T>(*r);
    } else {
      auto r = json_as_signed(v, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), json_int_name<T>());
      if (!r) return Unexpected(r.error());
      return static_cast<T>(*r);
    }
  }
};

template <class T>
  requires std::is_floating_point_v<T>
struct JsonAs<T> {
  static Result<T, JsonFault> read(const JsonValue& v) {
    auto r = json_as_number(v, json_int_name<T>());
    if (!r) return Unexpected(r.error());
    return static_cast<T>(*r);
  }
};

template <class T>
struct JsonAs<std::optional<T>> {
  static Result<std::optional<T>, JsonFault> read(const JsonValue& v) {
    if (v.kind == JsonValue::Kind::kNull) return std::optional<T>();
    auto r = json_as<T>(v);
    if (!r) return Unexpected(r.error());
    return std::optional<T>(std::move(*r));
  }
};

template <class T>
struct JsonAs<std::vector<T>> {
  static Result<std::vector<T>, JsonFault> read(const JsonValue& v) {
    if (!v.is_array()) return Unexpected(json_type_fault(v, "a sequence"));
    std::vector<T> out;
    out.reserve(v.items.size());
    for (const JsonValue& item : v.items) {
      auto r = json_as<T>(item);
      if (!r) return Unexpected(r.error());
      out.push_back(std::move(*r));
    }
    return out;
  }
};

// One field of a record, in the record's field order.
struct JsonField {
  enum class Absent : uint8_t {
    kRequired,  // absent fails with "missing field `key`"
    kDefault,   // absent keeps the record's default; null is a value of the field's type
    kOptional,  // absent or null: none
  };
  std::string_view key;
  Absent absent = Absent::kDefault;
};

// Reads a record named `record` ("UiInput") from `value` by the interface's
// rules: an object (unknown keys skipped, a known key given twice a fault, a
// required field absent a fault; an optional field given null counts as
// absent), or an array of the field values in field order holding at least
// `min_items` (and at least one) and at most all fields; any other kind is a
// type fault naming "struct " + record. `set(i, v)` reads field i's value
// into the caller's record and returns its fault; it is called once per
// present field, in document order. The first fault ends the reading.
template <class Set>
Status<JsonFault> json_read_record(const JsonValue& value, std::string_view record, std::span<const JsonField> fields,
                                   size_t min_items, Set&& set);

// The non-template core of json_read_record.
using JsonFieldSetter = Status<JsonFault> (*)(void* context, size_t index, const JsonValue& value);
Status<JsonFault> json_read_record_erased(const JsonValue& value, std::string_view record,
                                          std::span<const JsonField> fields, size_t min_items, void* context,
                                          JsonFieldSetter set);

template <class Set>
Status<JsonFault> json_read_record(const JsonValue& value, std::string_view record, std::span<const JsonField> fields,
                                   size_t min_items, Set&& set) {
  using S = std::remove_reference_t<Set>;
  return json_read_record_erased(value, record, fields, min_items, &set,
                                 [](void* context, size_t index, const JsonValue& v) -> Status<JsonFault> {
                                   return (*static_cast<S*>(context))(index, v);
                                 });
}

// Reads field value `v` into `out` as its type; for use inside a setter.
template <class T>
Status<JsonFault> json_read_into(const JsonValue& v, T& out) {
  auto r = json_as<T>(v);
  if (!r) return r.error();
  out = std::move(*r);
  return {};
}

}  // namespace hv
