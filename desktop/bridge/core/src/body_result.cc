#include "desktop/bridge/core/body_result.h"

#include <ostream>

#include <nlohmann/json.hpp>

#include "base/json.h"

namespace hv::bridge {

BodyResult BodyResult::value(const nlohmann::json& value) { return BodyResult(true, json_compact(value)); }

BodyResult BodyResult::record(const nlohmann::ordered_json& record) { return BodyResult(true, json_compact(record)); }

BodyResult BodyResult::error(std::string text) { return BodyResult(false, std::move(text)); }

void PrintTo(const BodyResult& result, std::ostream* os) {
  *os << (result.ok() ? "value " : "error ") << result.text();
}

}  // namespace hv::bridge
