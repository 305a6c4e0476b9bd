// The address policy on arbitrary text: no crash, and an accepted URL is
// always the service on port 443 over the secure scheme.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "desktop/relay/policy/net_environment.h"
#include "desktop/relay/policy/url_policy.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto r = hv::relay::url_policy_check(text, "wss", "ws", hv::relay::kServiceDomain)) {
    if (r->port != 443 || !r->secure || !hv::relay::is_service_host(r->host, hv::relay::kServiceDomain)) std::abort();
  }
  if (auto r = hv::relay::parse_host_port(text, hv::relay::kServiceDomain)) {
    if (r->port != 443 || !hv::relay::is_service_host(r->host, hv::relay::kServiceDomain)) std::abort();
  }
  (void)hv::relay::url_query_escape(text);
  return 0;
}
