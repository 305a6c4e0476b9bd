// The proxy setting on arbitrary text: no crash; an accepted address has a
// host without a user part and a port; a refusal is one of the known texts
// and repeats nothing of the input but a scheme's name.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "desktop/relay/policy/proxy_address.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto r = hv::relay::parse_proxy_address(text);
  if (r) {
    if (r->host.empty() || r->port == 0 || r->host.find_first_of("@/") != std::string::npos) std::abort();
    return 0;
  }
  const std::string& e = r.error();
  if (e == "bad proxy address" || e == "credentials not supported") return 0;
  constexpr std::string_view kHead = "scheme ", kTail = " not supported";
  if (!e.starts_with(kHead) || !e.ends_with(kTail) || e.size() <= kHead.size() + kTail.size()) std::abort();
  for (char c : std::string_view(e).substr(kHead.size(), e.size() - kHead.size() - kTail.size())) {
    const bool scheme_char = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    if (!scheme_char) std::abort();
  }
  return 0;
}
