// Strict decoders: anything accepted re-encodes to the same text.
#include <cstdlib>
#include <string_view>

#include "base/encoding.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // Refusing the text is fine, but accepted text must be canonical: "QQ==" passes, while "QR==",
  // whose trailing bits are not zero, would re-encode as "QQ==" and abort.
  if (auto b = hv::base64_decode(text); b && hv::base64_encode(*b) != text) std::abort();
  if (auto b = hv::base64url_decode(text); b && hv::base64url_encode(*b) != text) std::abort();
  (void)hv::url_unescape(text);
  (void)hv::hex_decode(text);
  return 0;
}
