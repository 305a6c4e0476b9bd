// One command line in, events out: every event must be one JSON object line
// with an "event" key, and the engine must survive anything. One engine
// serves every input (a new one after "quit"), since starting its workers
// costs more than handling a line.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "voice-translate/engine.h"

namespace {

std::unique_ptr<hv::vt::Engine> make_engine() {
  return std::make_unique<hv::vt::Engine>(
      hv::vt::Engine::Options{.args = {.pack = "/nonexistent-pack", .threads = 1}, .runtime_path = ""},
      [](std::string_view line) {
        if (line.empty() || line.back() != '\n') std::abort();
        auto event = nlohmann::json::parse(line.substr(0, line.size() - 1), nullptr, false);
        if (!event.is_object() || !event.contains("event")) std::abort();
      });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::unique_ptr<hv::vt::Engine> engine = make_engine();
  if (!engine->handle_line(std::string_view(reinterpret_cast<const char*>(data), size))) engine = make_engine();
  return 0;
}
