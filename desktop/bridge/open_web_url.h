// Opening a web address in the member's browser: only addresses the
// address policy allows (the service's own https pages) are opened, with
// the desktop's "xdg-open" started by argument vector (never through a
// shell) and reaped in the background; its outcome is ignored. [any]
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace hv::bridge {

// The refusal text of the address policy, or nothing when `url` may be opened.
Status<std::string> web_url_check(std::string_view url, std::string_view service_domain);
// Opens `url` when the policy allows it; a refusal does nothing.
void open_web_url(std::string_view url, std::string_view service_domain);

// Starts the desktop's opener on `target` (an address or a folder) as one
// argument; nothing when there is no opener. The caller has checked it.
void desktop_open(std::string_view target);

}  // namespace hv::bridge
