// The engine's output: one compact JSON object per line (keys in byte order,
// invalid UTF-8 replaced), each written whole under one process-wide lock so
// that lines of different threads never interleave. [any]
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <functional>
#include <string>
#include <string_view>

#include "base/mutex.h"

namespace hv::vt {

class EventWriter {
 public:
  // `sink` receives each line with its line feed and flushes it.
  using Sink = std::function<void(std::string_view line)>;
  explicit EventWriter(Sink sink) : sink_(std::move(sink)) {}

  // Serialises outside the lock, then writes under it.
  void write_event_line(const nlohmann::json& event);
  void emit_error(const nlohmann::json& id, std::string_view code, std::string_view message);

 private:
  Sink sink_;
  Mutex mu_;
};

// A single-precision value as the JSON number of its shortest decimal form,
// so 0.123f is written 0.123.
double json_float(float v);

}  // namespace hv::vt
