// The network environment of the plug-in's relay tests: the service host is
// kTestServiceDomain, "relay1.hv.test" (and any host added to the map) is
// dialled on 127.0.0.1 at `port`, the service host itself at `service_port`
// (when not 0), and TLS trusts only `trusted_ca_pem`.
#pragma once

#include <cstdint>
#include <string>

#include "plugin/service/service_net.h"

namespace hv::testing {

plugin::ServiceNet plugin_test_net(uint16_t port, std::string trusted_ca_pem, uint16_t service_port = 0);

}  // namespace hv::testing
