// The network environment of tests that talk to the service double and the
// relay double at once: the service domain is `domain`, its own host goes to
// the service double's port, every other host of the domain to the relay
// double's port (with a `quic_port`, the QUIC host "quic1.<domain>" to that
// UDP port), other hosts are dialled as given, TLS trusts only the test CA
// and no proxy variable is read.
#pragma once

#include <cstdint>
#include <string>

#include "desktop/relay/policy/net_environment.h"

namespace hv::testing {

// The first label of the QUIC media address the service double hands out:
// "quic1.<domain>:443", dialled apart from the relay's TCP port so that a TCP
// proxy may stand in front of the relay.
inline constexpr const char* kTestQuicLabel = "quic1";

relay::NetEnvironment service_test_net(std::string domain, uint16_t service_port, uint16_t relay_port,
                                       std::string trusted_ca_pem, uint16_t quic_port = 0);

}  // namespace hv::testing
