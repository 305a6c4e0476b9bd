// The network environments of relay tests. relay_test_net: the service
// domain is `domain`, a dial to any host of that domain goes to 127.0.0.1 at
// `port` (other hosts, such as a proxy double on 127.0.0.1, are dialled as
// given), TLS trusts only `trusted_ca_pem` (so a certificate of another CA
// fails), and no proxy variable is read. Hand it to the RelayRuntime (or the
// ApiClient) under test; the program keeps the shipped environment.
#pragma once

#include <cstdint>
#include <string>

#include "desktop/relay/policy/net_environment.h"
#include "desktop/relay/relay_runtime.h"

namespace hv::testing {

inline constexpr const char* kTestServiceDomain = "hv.test";
inline constexpr const char* kTestRelayHost = "relay1.hv.test";

relay::NetEnvironment relay_test_net(uint16_t port, std::string trusted_ca_pem,
                                     std::string domain = kTestServiceDomain);

// The shipped time limits, but a leaving link stops 20 ms after it queued
// its leave instead of 300 ms, which a busy link may need to send it: for
// tests whose sessions leave a relay double and never look for the leave.
relay::RelayTimings relay_test_timings();

// "wss://relay1.hv.test/session/ws": a relay URL that passes the policy of relay_test_net.
std::string test_relay_url(const std::string& path = "/session/ws");

}  // namespace hv::testing
