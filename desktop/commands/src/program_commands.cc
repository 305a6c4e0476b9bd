#include "desktop/commands/program_commands.h"

#include "desktop/bridge/chat_file_commands.h"
#include "desktop/bridge/dispatcher_commands.h"
#include "desktop/bridge/sync_commands.h"
#include "desktop/commands/service_handlers.h"

namespace hv::commands {

void add_program_commands(bridge::Dispatcher& d) {
  bridge::add_dispatcher_commands(d);
  bridge::add_chat_file_commands(d);
  bridge::add_sync_commands(d);
  add_service_handlers(d);
}

}  // namespace hv::commands
