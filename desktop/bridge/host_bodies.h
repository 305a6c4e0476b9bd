// The bodies of leaving, handing the host role back and the back-to-back
// handover, and of the interface's picture figures. Each takes the running
// session from App ("not in a session" without one) and does one session
// operation; leave runs the program's leave sequence.
// [any]: leave and host_release run on the blocking pool, the others where
// the dispatcher answers.
#pragma once

#include <cstdint>

#include "desktop/bridge/core/body_result.h"
#include "desktop/session/media_receive.h"
#include "desktop/shell/app.h"

namespace hv::bridge {

// Stops the own sound share, leaves the session (its final diagnostics on
// "hv-diag-end"), then brings the remote-control banner and the share frame
// to the state of no session; null, also without a session.
BodyResult cmd_leave(shell::App& app);
// Stops the own screen capture first and lifts the main window's capture
// protection (also when the session is gone), then ends the session's
// screen share and gives the host role back.
BodyResult cmd_host_release(shell::App& app);
// {"by": "bar", "beat" or "now", "fade_ms", "in_ms"}, milliseconds rounded
// half away from zero; sends nothing.
BodyResult cmd_b2b_plan(shell::App& app, uint32_t bars);
// Sends the handover and answers what it was aligned to.
BodyResult cmd_b2b_hand(shell::App& app, uint32_t bars);
// Keeps the interface's picture figures for the diagnostics; null, also
// without a session.
BodyResult cmd_diag_view(shell::App& app, const session::ViewStats& stats);

}  // namespace hv::bridge
