/*
 * Packs a command body's outcome into a success flag and a text: compact JSON for a value or
 * record, the failure's own wording and kind for an error.
 */
#include "desktop/bridge/core/body_result.h"

#include <ostream>

#include <nlohmann/json.hpp>

#include "base/json.h"

namespace hv::bridge {

BodyResult BodyResult::value(const nlohmann::json& value) { return BodyResult(true, json_compact(value)); }

BodyResult BodyResult::record(const nlohmann::ordered_json& record) { return BodyResult(true, json_compact(record)); }

BodyResult BodyResult::error(FailureText text) {
  // The kind is copied out before `text` is moved away in the next statement.
  const ErrorKind kind = text.kind;
  BodyResult result(false, std::move(text));
  result.kind_ = kind;
  return result;
}

void PrintTo(const BodyResult& result, std::ostream* os) {
  *os << (result.ok() ? "value " : "error ") << result.text();
  if (result.kind() != ErrorKind::kNone) *os << " (" << error_kind_name(result.kind()) << ")";
}

}  // namespace hv::bridge
