// The session steps of joining and leaving that belong to live translation.
#pragma once

#include <memory>
#include <string>

#include "desktop/shell/app.h"

namespace hv::shell {

// Stops live translation of the current session: the translator is detached
// from the session and its thread has ended.
void translate_stop(App& app);

// Starts live translation for the joined session on its own thread
// ("hv-tr-start"); it does nothing while translation is off.
void translate_session_start(App& app, std::shared_ptr<session::Session> session, std::string sid);

}  // namespace hv::shell
