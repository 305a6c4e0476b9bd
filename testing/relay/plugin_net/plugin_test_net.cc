/*
 * Maps the service and relay host names to loopback ports in a ServiceNet, so plug-in code dials
 * local test servers by their usual names.
 */
#include "testing/relay/plugin_net/plugin_test_net.h"

#include "testing/relay/relay_test_net.h"

namespace hv::testing {

plugin::ServiceNet plugin_test_net(uint16_t port, std::string trusted_ca_pem, uint16_t service_port) {
  plugin::ServiceNet net;
  net.serviceHost = kTestServiceDomain;
  net.loopbackPorts[kTestRelayHost] = port;
  if (service_port != 0) net.loopbackPorts[kTestServiceDomain] = service_port;
  net.trustedCaPem = std::move(trusted_ca_pem);
  return net;
}

}  // namespace hv::testing
