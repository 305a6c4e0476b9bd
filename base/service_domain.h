// The host name of the outside service, written in lower case: one build
// setting shared by the desktop program and the plug-in (address checks,
// default relay and service addresses, the texts that name the service).
#pragma once

#include <string_view>

namespace hv {

inline constexpr std::string_view kServiceDomain = "halvern.app";

}  // namespace hv
