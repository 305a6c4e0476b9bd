// Scrubbing never leaves an address-like text or malformed UTF-8.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/check.h"
#include "base/utf8.h"
#include "desktop/diag/diag_text.h"

// The limit of 120 characters is the one diag_record_event uses for an event's detail, and both
// checks look at the scrubbed result, not at the raw input.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string scrubbed = hv::shell::diag_scrub_text(text, 120);
  HV_CHECK(!hv::shell::diag_address_like(scrubbed));
  HV_CHECK(hv::utf8_valid(scrubbed));
  (void)hv::shell::diag_tunnel_kind(text, 23);
  return 0;
}
