// The host name of the outside service, written in lower case, and the
// support address: build settings (HV_SERVICE_DOMAIN, HV_SUPPORT_EMAIL)
// shared by the desktop program and the plug-in (address checks, default
// relay and service addresses, the texts that name the service or its
// support).
#pragma once

#include <string_view>

#include "base/service_settings.h"

namespace hv {

inline constexpr std::string_view kServiceDomain = HV_SERVICE_DOMAIN_TEXT;
inline constexpr std::string_view kSupportEmail = HV_SUPPORT_EMAIL_TEXT;

}  // namespace hv
