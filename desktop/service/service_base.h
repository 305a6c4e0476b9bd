// The service base address: "https://" and the service's host name (the
// address policy's service domain), no path. Fixed in the program; the
// relay's test seam changes it in tests.
#pragma once

#include <string>

namespace hv::service {

std::string service_base_address();
std::string service_host();

}  // namespace hv::service
