// The live-translation commands that wait on the service or the pack check:
//
//   translate_room  "Translation"  15 s: "sid";
//                   {"allowed", "reason", "server_uids", "stranger"}
//   translate_get   "Translation"  30 s: none; the translation view
//
// [main]: the entries decode and return; the bodies run on the blocking pool.
#pragma once

#include "desktop/bridge/core/dispatcher.h"

namespace hv::commands {

void add_translate_handlers(bridge::Dispatcher& dispatcher);

}  // namespace hv::commands
