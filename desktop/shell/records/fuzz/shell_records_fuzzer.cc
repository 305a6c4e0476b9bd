// The shell's readers of its own files and links on arbitrary bytes: no
// crash, and what a reader accepts comes back unchanged through its writer.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/check.h"
#include "desktop/records/session_records.h"
#include "desktop/shell/records/device_token_record.h"
#include "desktop/shell/records/e2e_device_key_record.h"
#include "desktop/shell/records/join_link.h"
#include "desktop/shell/records/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  using namespace hv::shell;
  if (auto s = settings_from_json(text)) {
    // A volume past the float range is written as null, which the reader
    // refuses (start-up clamps it first); every other record survives the
    // file form unchanged.
    auto again = settings_from_json(settings_file_text(*s));
    if (std::isfinite(s->daw_volume)) {
      HV_CHECK(again.ok() && *again == *s);
    } else {
      HV_CHECK(!again.ok());
    }
  }
  if (auto r = device_token_parse(text)) HV_CHECK(device_token_parse(device_token_stored_form(*r)) == r);
  if (auto k = e2e_device_key_parse(text)) HV_CHECK(e2e_device_key_parse(e2e_device_key_stored_form(*k)) == k);
  if (auto sid = parse_deep_link(text)) HV_CHECK(hv::records::session_id_valid(*sid));
  if (auto r = rejoin_read(text, 1'000'000)) {
    HV_CHECK(rejoin_read(rejoin_json(r->sid, r->title, r->share, 999'999), 1'000'000) == r);
  }
  return 0;
}
