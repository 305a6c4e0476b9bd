/*
 * Gathers the library's separate handler groups behind one call: each function called here
 * registers its own commands into the same dispatcher. add_program_commands calls it once and
 * checks the registrations for faults right afterwards, so a group left out here is not registered
 * by this path.
 */
#include "desktop/commands/src/service_handlers.h"

#include "desktop/commands/src/chat_handlers.h"
#include "desktop/commands/src/device_handlers.h"
#include "desktop/commands/src/door_handlers.h"
#include "desktop/commands/join.h"
#include "desktop/commands/src/share_handlers.h"
#include "desktop/commands/src/update_handlers.h"
#include "desktop/commands/src/session_handlers.h"
#include "desktop/commands/src/signin_handlers.h"
#include "desktop/commands/src/social_handlers.h"
#include "desktop/commands/src/translate_handlers.h"

namespace hv::commands {

void add_service_handlers(bridge::Dispatcher& d) {
  add_chat_handlers(d);
  add_join_handler(d);
  add_device_handlers(d);
  add_door_handlers(d);
  add_share_handlers(d);
  add_update_handlers(d);
  add_session_handlers(d);
  add_signin_handlers(d);
  add_social_handlers(d);
  add_translate_handlers(d);
}

}  // namespace hv::commands
