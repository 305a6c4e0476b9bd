// Watch lines and proofs from the plug-in side of the link never crash the reader.
#include <string_view>

#include "desktop/e2e/watch_crypto.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace hv::e2e;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  static WatchKeys* keys = [] {
    const uint8_t nonce[16] = {};
    return new WatchKeys(*watch_keys_derive("fuzzing secret of at least 32 chars", nonce, nonce));
  }();
  (void)watch_line_open(keys->plugin_to_app, 0, text);
  (void)hex_mac_matches(Mac32{}, text);
  return 0;
}
