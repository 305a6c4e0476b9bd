// Every asynchronous command handler of this library, installed into the
// dispatcher at once: the chat, session, join, sign-in, social, device,
// recording, Open Door, sharing, hosting, member, update and plug-in commands.
#pragma once

#include "desktop/bridge/core/dispatcher.h"

namespace hv::commands {

void add_service_handlers(bridge::Dispatcher& dispatcher);

}  // namespace hv::commands
