// Reading a JSON number into a fixed-width integer: a fraction is cut toward
// zero, a value outside the type is refused (a bare cast of it would be
// undefined), and a boolean counts as 0 or 1 where the caller allows it.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

#include "base/json_reader.h"

namespace hv::plugin {

template <typename T>
std::optional<T> jsonInteger(const JsonValue& v, bool allowBool = false) {
  using Limits = std::numeric_limits<T>;
  switch (v.kind) {
    case JsonValue::Kind::kBool:
      if (!allowBool) return std::nullopt;
      return static_cast<T>(v.boolean ? 1 : 0);
    case JsonValue::Kind::kUnsigned:
      if (v.unsigned_value > static_cast<uint64_t>(Limits::max())) return std::nullopt;
      return static_cast<T>(v.unsigned_value);
    case JsonValue::Kind::kNegative:
      if constexpr (!Limits::is_signed) {
        return std::nullopt;
      } else {
        if (v.negative_value < static_cast<int64_t>(Limits::min())) return std::nullopt;
        return static_cast<T>(v.negative_value);
      }
    case JsonValue::Kind::kFloat: {
      const double cut = std::trunc(v.float_value);
      // max() + 1 is a power of two, exact in a double.
      const double above = static_cast<double>(Limits::max() / 2 + 1) * 2.0;
      if (!(cut >= static_cast<double>(Limits::min()) && cut < above)) return std::nullopt;
      return static_cast<T>(cut);
    }
    default:
      return std::nullopt;
  }
}

inline bool isJsonNumber(const JsonValue& v) {
  return v.kind == JsonValue::Kind::kUnsigned || v.kind == JsonValue::Kind::kNegative ||
         v.kind == JsonValue::Kind::kFloat;
}

// Any JSON number as a double.
inline std::optional<double> jsonDouble(const JsonValue& v) {
  switch (v.kind) {
    case JsonValue::Kind::kUnsigned: return static_cast<double>(v.unsigned_value);
    case JsonValue::Kind::kNegative: return static_cast<double>(v.negative_value);
    case JsonValue::Kind::kFloat: return v.float_value;
    default: return std::nullopt;
  }
}

}  // namespace hv::plugin
