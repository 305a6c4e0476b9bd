// ScopedRelayNet: the test-only seam of the relay link's network. While it
// lives, the address policy's service domain is `domain`, a dial to any
// "host:443" of that domain goes to 127.0.0.1 at `port`, and TLS trusts only
// `trusted_ca_pem` (so a certificate of another CA fails). Exists only in
// test binaries; the program keeps its fixed domain and the system store.
#pragma once

#include <cstdint>
#include <string>

namespace hv::testing {

inline constexpr const char* kTestServiceDomain = "hv.test";
inline constexpr const char* kTestRelayHost = "relay1.hv.test";

class ScopedRelayNet {
 public:
  ScopedRelayNet(uint16_t port, std::string trusted_ca_pem, std::string domain = kTestServiceDomain);
  ~ScopedRelayNet();
  ScopedRelayNet(const ScopedRelayNet&) = delete;
  ScopedRelayNet& operator=(const ScopedRelayNet&) = delete;
};

// "wss://relay1.hv.test/session/ws": a relay URL that passes the policy under the seam.
std::string test_relay_url(const std::string& path = "/session/ws");

}  // namespace hv::testing
