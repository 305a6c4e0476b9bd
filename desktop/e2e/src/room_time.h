// Age tests on the room's monotonic instants: no test passes when now is
// earlier than the instant.
#pragma once

#include "desktop/e2e/room.h"

namespace hv::e2e {

inline bool at_least_old(Instant t, Instant now, Duration d) { return now >= t && now - t >= d; }
inline bool more_than_old(Instant t, Instant now, Duration d) { return now >= t && now - t > d; }

inline void append(RoomOutputs& out, RoomOutputs more) {
  for (RoomOutput& o : more) out.push_back(std::move(o));
}

}  // namespace hv::e2e
