/*
 * Lets a relay test run against a double on loopback while the client code still sees service host
 * names.
 */
#include "testing/relay/relay_test_net.h"

#include "desktop/relay/policy/url_policy.h"

namespace hv::testing {

relay::NetEnvironment relay_test_net(uint16_t port, std::string trusted_ca_pem, std::string domain) {
  relay::NetEnvironment net;
  // Copied, not moved, as the lambda below captures its own copy of the domain and outlives this
  // call.
  net.service_domain = domain;
  net.trusted_ca_pem = std::move(trusted_ca_pem);
  net.system_proxy = false;
  net.map_target = [domain, port](std::string_view host, uint16_t) -> std::optional<relay::DialTarget> {
    if (!relay::is_service_host(host, domain)) return std::nullopt;
    return relay::DialTarget{"127.0.0.1", port};
  };
  return net;
}

relay::RelayTimings relay_test_timings() {
  relay::RelayTimings t;
  t.leave_delay = std::chrono::milliseconds(20);
  return t;
}

std::string test_relay_url(const std::string& path) {
  return std::string("wss://") + kTestRelayHost + path;
}

}  // namespace hv::testing
