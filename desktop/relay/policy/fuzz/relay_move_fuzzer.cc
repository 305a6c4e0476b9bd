// The move parser on arbitrary JSON text: no crash, and an accepted move's
// URL passes the address policy.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>

#include "base/json.h"
#include "desktop/relay/policy/net_environment.h"
#include "desktop/relay/policy/relay_move.h"
#include "desktop/relay/policy/url_policy.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto v = hv::json_parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!v) return 0;
  if (auto m = hv::relay::relay_parse_move(*v, hv::relay::kServiceDomain)) {
    if (!hv::relay::url_policy_check(m->ws_url, "wss", "ws", hv::relay::kServiceDomain)) std::abort();
  }
  return 0;
}
