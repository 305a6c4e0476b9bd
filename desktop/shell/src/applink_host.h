// What the app link reads of the program: the stored device token and the
// account's name, the current session with its host flag, transport and
// end-to-end link, and the service calls, all taken from App one slot at a
// time. It holds App weakly: once App is gone it answers as signed out and
// outside a session. [any]
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <functional>
#include <memory>

#include "desktop/audio/applink/applink.h"
#include "desktop/service/calls/session_calls.h"

namespace hv::shell {

class App;

// {"user": ..., "sessions": [...]} of a session list as the interface writes them.
using SessionListBody = std::function<nlohmann::json(const service::SessionList&)>;

std::shared_ptr<applink::AppLinkHost> app_applink_host(const std::shared_ptr<App>& app, SessionListBody body);

}  // namespace hv::shell
