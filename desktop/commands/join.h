// The command "join": makes the program a member of one session. Every step
// runs in one turn on a worker of the run time (the turn of the session
// changes, session_change.h, so no other join or leave runs between them):
// the id check ("bad session", nothing left yet), leaving the current
// session (its final diagnostics upload starts), the device token
// ("signed_out"), one copy of the settings, the session's service handle,
// injector and encoder factory, the shell's handle ("app not ready"), the
// end-to-end link when this computer has a device key, the session start
// (its error text; an end-to-end link made for it is closed first), then the
// session's picture sink, push-to-talk, fast path, muted start, DAW switch,
// first state and DAW volume (0 to 2), the voice audio (a failure leaves the
// session without devices), App's slots in their order and the session's
// threads: "hv-audio-watch", "hv-program-daw", the translation start and
// "hv-room-watch". Answers null once the session is started.
//
// [main]: the entry decodes and returns; the steps run on a worker.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "desktop/bridge/core/body_result.h"
#include "desktop/bridge/core/dispatcher.h"
#include "desktop/shell/app.h"

namespace hv::commands {

// The steps after the arguments, on the calling thread; the caller holds the turn.
bridge::BodyResult join_session(const std::shared_ptr<shell::App>& app, const std::string& sid,
                                const std::optional<std::string>& title);

void add_join_handler(bridge::Dispatcher& dispatcher);

}  // namespace hv::commands
