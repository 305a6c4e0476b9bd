// Stand-ins for the shell's services and the command bodies that start-up,
// leaving and quitting call, until the shell-services and command-bridge
// work builds them: the two session steps of leaving that
// belong to other parts -- stopping the own sound share and live
// translation -- in their least form over App.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "desktop/shell/app.h"

namespace hv::shell {


// Stops the own sound share: the captures are taken out and released, the
// choice forgotten and the session's share stopped.
void sound_share_teardown(App& app);
// Stops live translation of the current session: the translator is taken
// out of App and detached from the session.
void translate_stop(App& app);

}  // namespace hv::shell
