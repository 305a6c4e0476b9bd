// The fixed service base address of this build ("https://" and the service's
// host name, no path), set with the CMake cache variable HV_SERVICE_BASE.
#pragma once

#include <string_view>

namespace hv::service {

std::string_view service_base_address();
// The host name part of the base address.
std::string_view service_host();

}  // namespace hv::service
