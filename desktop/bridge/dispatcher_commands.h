// The ten commands the dispatcher answers itself, with their bodies:
// auth_status, open_verify_url, open_halvern_url, permissions_status,
// chat_download_cancel, permission_intro_done, cancel_control_request,
// open_permission_settings, host_ask and give_host. They read their
// arguments as the synchronous frame does and answer before returning.
// [main]: the shell's main thread; bodies take only short App locks.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string_view>

#include "base/result.h"
#include "desktop/bridge/core/dispatcher.h"
#include "desktop/shell/app.h"

namespace hv::bridge {

// Installs the ten entries.
void add_dispatcher_commands(Dispatcher& dispatcher);

// {"acct": the account key or "", "joined": the session id or null,
//  "signed_in", "title": the session title or null}.
nlohmann::json cmd_auth_status(shell::App& app);
// Opens the pending sign-in's verification address; nothing without one.
void cmd_open_verify_url(shell::App& app);
// Fails with the address policy's text, else opens the address as given.
Status<std::string> cmd_open_halvern_url(shell::App& app, std::string_view url);
// Sets the cancel flag of the running download of `fid`, if any.
void cmd_chat_download_cancel(shell::App& app, std::string_view fid);
// The session's requests; "not in a session" without one.
Status<std::string> cmd_cancel_control_request(shell::App& app);
Status<std::string> cmd_host_ask(shell::App& app);
Status<std::string> cmd_give_host(shell::App& app, uint32_t peer);

}  // namespace hv::bridge
