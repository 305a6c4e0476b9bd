// One command line in, events out: every event must be one JSON object line
// with an "event" key, and the engine must survive anything.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "voice-translate/engine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  hv::vt::Engine engine({.args = {.pack = "/nonexistent-pack", .threads = 1}, .runtime_path = ""},
                        [](std::string_view line) {
                          if (line.empty() || line.back() != '\n') std::abort();
                          auto event = nlohmann::json::parse(line.substr(0, line.size() - 1), nullptr, false);
                          if (!event.is_object() || !event.contains("event")) std::abort();
                        });
  engine.handle_line(std::string_view(reinterpret_cast<const char*>(data), size));
  engine.shutdown();
  return 0;
}
