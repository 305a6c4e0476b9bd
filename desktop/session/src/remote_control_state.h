// The session's own remote-control state beside the room state: the pointer
// counter that numbers its latest-pointer messages and the Escape hold that
// lets the host take control back.
#pragma once

#include <atomic>
#include <cstdint>

#include "base/clock.h"
#include "desktop/session/media/escape_hold.h"

namespace hv::session {

struct RemoteControlState {
  explicit RemoteControlState(const Clock& clock) : escape_hold(clock) {}

  // Sequence number of the next latest-pointer message; advanced without a lock. [any]
  std::atomic<uint32_t> pointer_seq{0};
  // Used only under the room-state lock, by the 50 ms tick.
  EscapeHold escape_hold;
};

}  // namespace hv::session
