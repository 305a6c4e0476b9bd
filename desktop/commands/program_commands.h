// The desktop program's layers above the shell. add_program_commands
// installs its whole command set at once: the dispatcher's own answers, the
// chat's file commands, the synchronous interface commands and every
// asynchronous handler, and stops the program at start (a CHECK) when a
// command of the table has no entry or one of another kind than its row.
// add_program_layers gives the program's ports those commands,
// the state reactions (with the recording-saved watch), the windows' state
// events and pictures, and the plug-in's session list. The program and its
// local try-out (hv-dev-session --automation) both take them, so that the
// try-out answers and reacts as the program does.
#pragma once

#include "desktop/bridge/core/dispatcher.h"
#include "desktop/shell/app_main.h"

namespace hv::commands {

void add_program_commands(bridge::Dispatcher& dispatcher);
// The stop of add_program_commands: prints each of the dispatcher's
// registration faults and aborts when there is one.
void check_registrations(const bridge::Dispatcher& dispatcher);
void add_program_layers(shell::AppPorts& ports);

}  // namespace hv::commands
