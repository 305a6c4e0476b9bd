// Session links and relay addresses from outside: neither reader may crash,
// and whatever they accept passes the address check again unchanged.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "plugin/service/relay_check.h"
#include "plugin/service/session_link.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace hv::plugin;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const RelayCheck check = checkRelayUrl(text);
  if (check.ok && (check.url != text || !isRelayUrlAllowed(check.url))) std::abort();
  const ParsedSessionLink link = parseSessionLink(text);
  if (link.ok) {
    if (link.token.empty() || !link.error.empty() || link.sid.empty()) std::abort();
    if (!isRelayUrlAllowed(link.relay)) std::abort();
    if (parseSessionLink(makeSessionLink(link.token, link.relay)) != link) std::abort();
  } else if (link.error.empty() || !link.token.empty()) {
    std::abort();
  }
  return 0;
}
