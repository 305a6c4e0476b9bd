/*
 * Takes the relay's test environment and replaces its host mapping, sending the service's domain
 * to loopback ports.
 */
#include "testing/service/service_test_net.h"

#include "desktop/relay/policy/url_policy.h"
#include "testing/relay/relay_test_net.h"

namespace hv::testing {

relay::NetEnvironment service_test_net(std::string domain, uint16_t service_port, uint16_t relay_port,
                                       std::string trusted_ca_pem, uint16_t quic_port) {
  relay::NetEnvironment net = relay_test_net(relay_port, std::move(trusted_ca_pem), domain);
  const std::string quic_host = std::string(kTestQuicLabel) + "." + domain;
  net.map_target = [domain, quic_host, service_port, relay_port, quic_port](
                       std::string_view host, uint16_t) -> std::optional<relay::DialTarget> {
    if (!relay::is_service_host(host, domain)) return std::nullopt;
    // For "hv.test" only a 7-character host is the service itself; "relay1.hv.test" has 14.
    const bool service_itself = host.size() == domain.size();  // not one of its subdomains
    // Tested first, because this host is also a subdomain and would otherwise go to the relay
    // port.
    if (quic_port != 0 && host == quic_host) return relay::DialTarget{"127.0.0.1", quic_port};
    return relay::DialTarget{"127.0.0.1", service_itself ? service_port : relay_port};
  };
  return net;
}

}  // namespace hv::testing
