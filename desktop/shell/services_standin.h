// Stand-ins for the session steps of joining and leaving that belong to live
// translation, in their least form over App, until translation's state is
// kept in App.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "desktop/shell/app.h"

namespace hv::shell {

// Stops live translation of the current session: the translator is taken
// out of App and detached from the session.
void translate_stop(App& app);

// Starts live translation for the joined session ("hv-tr-start" once the
// translation state lives in App); until then no translator is started.
void translate_session_start(App& app, std::shared_ptr<session::Session> session, std::string sid);

}  // namespace hv::shell
