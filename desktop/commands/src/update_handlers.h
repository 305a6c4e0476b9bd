// The update and plug-in commands, all untimed:
//
//   update_check    the update check's object ({"status", "current", ...})
//   update_install  "rejoin" (optional boolean): installs; then, with rejoin
//                   true and a session current, writes "rejoin.json" {"share":
//                   false, "sid", "title", "ts"}, leaves the session (no final
//                   diagnostics) and ends the program 0.5 s later (at once when
//                   that wait cannot start); {"state": "installing", "version"}.
//                   A refusal changes nothing.
//   plugin_install  {"restart": "", "status": "installed", "version"}
//   plugin_copies   [{"path", "version"}]; null when the lookup fails
//   daw_running     the running music programs joined by " and ", or null
//   compat_info     {"app": "0.4.12", "app_min", "notes", "plugin_min"}, or
//                   null when the service call or the lookup fails
//
// [main]: the entries decode and return; the bodies run on the blocking pool.
#pragma once

#include "desktop/bridge/core/body_result.h"
#include "desktop/bridge/core/dispatcher.h"
#include "desktop/shell/app.h"

namespace hv::commands {

// The install's steps after the installer started (the rejoin file, the leave, the exit).
bridge::BodyResult update_install_body(const std::shared_ptr<shell::App>& app, bool rejoin);

void add_update_handlers(bridge::Dispatcher& dispatcher);

}  // namespace hv::commands
