// What the Open Door work (the door commands and a joined session's room
// watch) reads of App: the service client, the device token and its
// forgetting, the joined session's handle and id, the proxy, member
// pictures, the running session's key evidence, the memory buffer, the
// clock and the pause. It holds App weakly: once App is gone it answers as
// signed out and outside a session. [any]
#pragma once

#include <memory>

#include "desktop/service/door_context.h"
#include "desktop/shell/app.h"

namespace hv::commands {

std::shared_ptr<const service::DoorContext> app_door_context(const std::shared_ptr<shell::App>& app);

}  // namespace hv::commands
