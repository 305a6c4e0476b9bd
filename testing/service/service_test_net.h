// ScopedServiceNet: the test seam for tests that talk to the service double
// and the relay double at once. While it lives, the service domain is
// `domain`, its own host goes to the service double's port, every other
// host to the relay double's port, and TLS trusts only the test CA.
#pragma once

#include <cstdint>
#include <string>

namespace hv::testing {

class ScopedServiceNet {
 public:
  ScopedServiceNet(std::string domain, uint16_t service_port, uint16_t relay_port, std::string trusted_ca_pem);
  ~ScopedServiceNet();
  ScopedServiceNet(const ScopedServiceNet&) = delete;
  ScopedServiceNet& operator=(const ScopedServiceNet&) = delete;
};

}  // namespace hv::testing
