// The Open Door commands:
//
//   door_report  "Sending the report"  90 s: "sid", "category", "note",
//                "block", "uid"; {"body", "clip", "evidence", "status"}
//   door_api     "Talking to <the service's host>"  25 s: "op", "args" (any
//                JSON value; null or absent is none); {"body", "status"}
//
// The handlers pass the values on unchanged; the bodies decide.
// [main]: the entries decode and return; the bodies run on the blocking pool.
#pragma once

#include "desktop/bridge/core/dispatcher.h"

namespace hv::commands {

void add_door_handlers(bridge::Dispatcher& dispatcher);

}  // namespace hv::commands
