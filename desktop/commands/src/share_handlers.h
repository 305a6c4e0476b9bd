// The commands for sharing, hosting and members:
//
//   sound_start      "Starting sound sharing"     15 s  "spec": a sound choice
//                    ("bad sound choice" for JSON that is none, before anything)
//   sound_stop       "Stopping sound sharing"      8 s
//   list_monitors    "Listing screens"            12 s  [{"id", "name", ...}]
//   start_share      "Starting the screen share"  15 s  "monitor"
//   host_release     "Stop hosting"                8 s
//   members          "Loading people"             20 s  "sid", null or absent
//   share_thumb      "Preview"                     4 s  "id"
//   sound_apps       "Listing apps"               12 s  [{"id", "name", "pid"}]
//   set_host_rule    untimed: the token first ("signed_out", nothing sent);
//                    "sid", "on"; the rule the service confirms
//   set_member_role  untimed, token first: "sid", "uid", "role"; null
//   end_session      untimed, token first: "sid"; {"ended": true}, or on 404
//                    and 405 {"ended": false, "opened": true} after opening the
//                    session's dashboard page (only for a well-formed id)
//   perm_diagnostics untimed; null when its work fails
//
// The service failures answer their display texts.
// [main]: the entries decode and return; the bodies run on the blocking pool.
#pragma once

#include "desktop/bridge/core/dispatcher.h"

namespace hv::commands {

void add_share_handlers(bridge::Dispatcher& dispatcher);

}  // namespace hv::commands
