// The network environment of tests that talk to the service double and the
// relay double at once: the service domain is `domain`, its own host goes to
// the service double's port, every other host of the domain to the relay
// double's port, other hosts are dialled as given, TLS trusts only the test
// CA and no proxy variable is read.
#pragma once

#include <cstdint>
#include <string>

#include "desktop/relay/policy/net_environment.h"

namespace hv::testing {

relay::NetEnvironment service_test_net(std::string domain, uint16_t service_port, uint16_t relay_port,
                                       std::string trusted_ca_pem);

}  // namespace hv::testing
