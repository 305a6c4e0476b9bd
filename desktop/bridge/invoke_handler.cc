/*
 * Rejects each call by replying once, before returning, whatever it asks.
 */
#include "desktop/bridge/invoke_handler.h"

namespace hv::bridge {

void invoke_handler(platform::ShellApp&, platform::CommandCall, platform::CommandResponder reply) {
  reply(Unexpected(std::string(kUnknownCommand)));
}

}  // namespace hv::bridge
