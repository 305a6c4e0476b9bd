// Hostile manifests and bookkeeping JSON: refused with an error, never a crash.
#include "desktop/update/pack_manifest.h"
#include "desktop/update/src/strict_json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)hv::update::pack_from_json(hv::ByteSpan(data, size));
  hv::update::JsonFault fault;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (!hv::update::strict_json_parse(text, fault)) (void)hv::update::json_fault_text(text, fault);
  (void)hv::update::pack_path_ok(text);
  return 0;
}
