// Typed reads of one member of a JSON record read by json_read: each gives
// false for a missing member (a null pointer) or a value of another type, so
// a record reader can fold its checks into one flag. Integers must be
// non-negative and fit the field.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/json_reader.h"

namespace hv::e2e::json_fields {

inline bool get(const JsonValue* v, uint64_t& out) {
  if (v == nullptr || v->kind != JsonValue::Kind::kUnsigned) return false;
  out = v->unsigned_value;
  return true;
}

inline bool get(const JsonValue* v, uint32_t& out) {
  uint64_t wide = 0;
  if (!get(v, wide) || wide > UINT32_MAX) return false;
  out = static_cast<uint32_t>(wide);
  return true;
}

inline bool get(const JsonValue* v, std::string& out) {
  if (v == nullptr || v->kind != JsonValue::Kind::kString) return false;
  out = v->text;
  return true;
}

inline bool get(const JsonValue* v, bool& out) {
  if (v == nullptr || v->kind != JsonValue::Kind::kBool) return false;
  out = v->boolean;
  return true;
}

template <class T>
bool get(const JsonValue* v, std::vector<T>& out) {
  if (v == nullptr || !v->is_array()) return false;
  std::vector<T> items(v->items.size());
  for (size_t i = 0; i < items.size(); ++i) {
    if (!get(&v->items[i], items[i])) return false;
  }
  out = std::move(items);
  return true;
}

// A member that may be left out: absent is fine, present must read.
template <class T>
bool get_optional(const JsonValue& object, std::string_view key, T& out) {
  const JsonValue* v = object.find(key);
  return v == nullptr || get(v, out);
}

}  // namespace hv::e2e::json_fields
