// Diagnostics texts from engine labels and event details: no crash; a
// cleaned text is printable ASCII within its limit (or "[redacted]"), and a
// report holding it is one JSON object of ASCII bytes.
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "plugin/service/src/diag_collector.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace hv::plugin;
  if (size < 1) return 0;
  const size_t limit = data[0] % 130;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  (void)looksLikeAddress(text);
  const std::string clean = cleanDiagText(text, limit);
  if (clean != "[redacted]") {
    if (clean.size() > limit || looksLikeAddress(clean)) std::abort();
    for (const char c : clean) {
      if (c < 0x20 || c > 0x7E) std::abort();
    }
  }
  DiagCollector collector;
  EngineStatus status;
  status.codecLabel = std::string(text);
  collector.record(status, 2, 2, 48000, 300, 0);
  collector.addEvent(text, text, 0);
  const std::string report = diagSnapshotJson(collector, text, text, text, 0, 0);
  for (const char c : report) {
    if (static_cast<unsigned char>(c) > 0x7E) std::abort();
  }
  if (!nlohmann::json::parse(report, nullptr, false).is_object()) std::abort();
  return 0;
}
