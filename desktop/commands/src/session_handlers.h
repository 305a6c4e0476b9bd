// The commands around a session's lifetime:
//
//   list_sessions  untimed: the token taken first ("signed_out" without
//                  one, and nothing sent); the member's sessions and invites
//                  as the lobby reads them
//   leave          "Leaving" 8 s: stops the sound share, leaves the session
//                  (its final diagnostics upload starts), hides the banner
//                  and share frame; null, also outside a session
//   stop_share     "Stopping the screen share" 8 s: stops the own screen
//                  capture, then tells the room; "not in a session" (the
//                  capture stopped anyway) without one
//
// leave takes its turn among the session changes (session_change.h).
// [main]: the entries return at once; the bodies run on the blocking pool.
#pragma once

#include "desktop/bridge/core/body_result.h"
#include "desktop/bridge/core/dispatcher.h"
#include "desktop/shell/app.h"

namespace hv::commands {

// Takes the running capture out of App and stops it, then ends the session's
// screen share.
bridge::BodyResult stop_share_body(shell::App& app);

void add_session_handlers(bridge::Dispatcher& dispatcher);

}  // namespace hv::commands
