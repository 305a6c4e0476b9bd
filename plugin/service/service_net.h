// The network environment of the plug-in's service connections: the service
// host name, and for tests only a map that dials hosts on loopback ports and
// a certificate authority trusted in place of the system's. The shipped
// plug-in uses the default value; only testing/ code builds another one, and
// no environment variable or file changes it.
#pragma once

#include <cstdint>
#include <map>
#include <stop_token>
#include <string>

#include "base/service_domain.h"

namespace hv::plugin {

struct ServiceNet {
  std::string serviceHost = std::string(kServiceDomain);
  std::map<std::string, uint16_t> loopbackPorts;  // host -> port on 127.0.0.1
  std::string trustedCaPem;                       // empty: the system's trusted authorities
  // A stop request ends the calls in flight at once, as failed (their
  // owner is going); none: calls end only by their time limits.
  std::stop_token stop;
};

}  // namespace hv::plugin
