// The shell's own origin in WebKit: the "hvapp" scheme's requests. Stored
// pages are answered from the page source with their content type and the
// content-security policy, anything else not stored with 404. Calls
// (commands, the shell's operations, channels) must carry the run's invoke
// key; commands go to the hooks' command handler with the calling window's
// label and answer with the JSON value (200) or the error text (400). [main]
#pragma once

#include <webkit2/webkit2.h>

#include <memory>

namespace hv::platform::gtk {

struct ShellCore;

// Registers the scheme on the core's web context.
void app_scheme_register(const std::shared_ptr<ShellCore>& core);

}  // namespace hv::platform::gtk
