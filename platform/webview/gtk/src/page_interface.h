// The script interface every window's page finds before its own scripts
// run (page_interface.js), bound to the run's invoke key and the window's
// label. [any]
#pragma once

#include <string>
#include <string_view>

namespace hv::platform::gtk {

std::string page_interface_script(std::string_view invoke_key, std::string_view label);

}  // namespace hv::platform::gtk
