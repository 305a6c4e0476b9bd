// The pins file reader: whatever it accepts survives a write and a re-read unchanged.
#include <cstdlib>

#include "desktop/e2e/pins.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace hv::e2e;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto pins = e2e_pins_parse(text)) {
    auto again = e2e_pins_parse(e2e_pins_serialize(*pins));
    if (!again || *again != *pins) std::abort();
  }
  return 0;
}
