// This X11 display's ports for the program. [main], before app_main.
#pragma once

#include "desktop/shell/app_main.h"

namespace hv::shell {

// Sets the ports' injectors, and its screen capture and pointer when the
// display answers (the window list and the pointer's connection then live
// as long as the process).
void add_x11_ports(AppPorts& ports);

}  // namespace hv::shell
