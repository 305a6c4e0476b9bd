// Starting and stopping live translation for the session the member is in:
// the start gathers the translator's inputs (settings, the engine when the
// pack and the program are there, the event sinks, speech), starts the
// translator, attaches it to the session and records it, then starts the
// engine supervisor and the strain guard. There is at most one running
// translator; every start stops the previous one first. [worker]
#pragma once

#include <memory>
#include <string>

#include "desktop/translate/translate_app.h"

namespace hv::translate {

// Runs translate_worker on the thread "hv-tr-start" and returns at once; a
// thread that cannot be started is ignored.
void translate_session_start(TranslateApp& app, std::shared_ptr<session::Session> session, std::string sid);

// The start itself. Nothing starts while the shell is not up. A translator
// that cannot be started ends the start (the engine, if launched, is
// released). When `session` is no longer the current one by the time the
// translator would be recorded (the member left meanwhile), the translator is
// detached and released instead.
void translate_worker(TranslateApp& app, std::shared_ptr<session::Session> session, const std::string& sid);

// Ends the running translation, if any (detaches it from its session and
// waits for the translator's thread), and forgets the muted peers.
void translate_stop(TranslateApp& app);

}  // namespace hv::translate
