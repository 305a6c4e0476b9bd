// Hostile pack manifests and paths: refused with an error, never a crash.
#include "desktop/update/pack_manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)hv::update::pack_from_json(hv::ByteSpan(data, size));
  (void)hv::update::pack_path_ok(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
