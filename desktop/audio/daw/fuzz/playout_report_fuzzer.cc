// The plug-in's playout report: any text is refused or gives a delay in range.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/check.h"
#include "desktop/audio/daw/src/plugin_playout_report.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto delay = hv::audio::plugin_playout_parse(text, "S1", 1'765'000'000'000);
  if (delay) HV_CHECK(*delay >= 0 && *delay <= 5000);
  return 0;
}
