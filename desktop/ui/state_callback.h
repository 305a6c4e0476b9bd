// The session's state callback for the program's App: each published
// snapshot goes out as the "state" event to every window and then through
// the shell's state reactions (emit_state). [any]: runs on the publishing
// thread, never under the room lock, and never waits for a window.
#pragma once

#include <memory>

#include "desktop/session/session.h"
#include "desktop/shell/app.h"

namespace hv::ui {

// Holds `app` weakly, so a session kept in App does not keep App alive; a
// call after App is gone does nothing.
session::StateCallback state_callback(const std::shared_ptr<shell::App>& app);

}  // namespace hv::ui
