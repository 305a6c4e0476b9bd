/*
 * Serialises events and hands them to the sink, errors by the same path as other events, and
 * prepares floats for JSON.
 */
#include "voice-translate/src/events.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdlib>

#include "base/json.h"

namespace hv::vt {

void EventWriter::write_event_line(const nlohmann::json& event) {
  std::string line = json_compact(event);
  line.push_back('\n');
  MutexLock lock(mu_);
  sink_(line);
}

void EventWriter::emit_error(const nlohmann::json& id, std::string_view code, std::string_view message) {
  write_event_line({{"event", "error"}, {"id", id}, {"code", code}, {"message", message}});
}

double json_float(float v) {
  if (!std::isfinite(v)) return v;
  // Widening 0.1f directly would print as 0.10000000149011612; its shortest text parses to the
  // double 0.1.
  const std::string text = fmt::format("{}", v);
  return std::strtod(text.c_str(), nullptr);
}

}  // namespace hv::vt
