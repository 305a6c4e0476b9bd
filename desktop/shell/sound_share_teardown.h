// The one way the shell ends the own sound share (sound_stop, leaving and
// quitting): the session stops sharing and the choice is forgotten at once;
// the captures are taken out and stopped on "hv-sound-teardown", so the
// caller never waits for a capture thread. Never fails. [any]
#pragma once

#include "desktop/shell/app.h"

namespace hv::shell {

void sound_share_teardown(App& app);

}  // namespace hv::shell
