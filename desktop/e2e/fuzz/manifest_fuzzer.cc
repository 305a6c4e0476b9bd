// Manifest bodies: anything accepted re-encodes to the same bytes; signed
// manifests with a wrong signature are refused without crashing.
#include <cstdlib>

#include "desktop/e2e/manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace hv::e2e;
  const hv::ByteSpan in(data, size);
  if (auto m = manifest_parse_body(in)) {
    if (manifest_encode(*m) != hv::Bytes(in.begin(), in.end())) std::abort();
  }
  (void)manifest_verify(in, Ed25519PublicKey{});
  return 0;
}
