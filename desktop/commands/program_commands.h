// The desktop program's whole command set, installed into the dispatcher at
// once: the dispatcher's own answers, the chat's file commands, the
// synchronous interface commands and every asynchronous handler. The program
// and its local try-out (hv-dev-session) both take it, so that they answer
// the same commands.
#pragma once

#include "desktop/bridge/dispatcher.h"

namespace hv::commands {

void add_program_commands(bridge::Dispatcher& dispatcher);

}  // namespace hv::commands
