// Copies the room state's fields into the status report's room figures and,
// once the report pruned, reset and wrote them, back. The caller holds the
// room-state lock.
#pragma once

#include "desktop/session/rate/status_report_run.h"
#include "desktop/session/src/room_state.h"

namespace hv::session {

// Takes the viewers' reports out of `room` (they are consumed by one report).
ReportRoom report_room_take(RoomState& room);
// Writes back the pruned lists, the reset counters and the report's own fields.
void report_room_put(RoomState& room, const ReportRoom& in);

}  // namespace hv::session
