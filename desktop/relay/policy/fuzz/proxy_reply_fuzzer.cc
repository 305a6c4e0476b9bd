// The proxy reply check on arbitrary heads: no crash; a refusal always names itself.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "desktop/relay/policy/proxy_reply.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view head(reinterpret_cast<const char*>(data), size);
  (void)hv::relay::proxy_head_complete(head);
  if (auto r = hv::relay::proxy_reply_refusal(head)) {
    if (!r->starts_with("proxy refused: ")) std::abort();
  }
  return 0;
}
