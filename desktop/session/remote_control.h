// Remote control, the member's side: ending a grant and sending input while
// the relay names this member as the holder of control. The request, grant
// and deny operations are declared with the other operations in session.h.
//
// Threads: [any]. Each call takes the room-state lock only for a moment and
// never waits for the network; messages are queued on the relay link.
#pragma once

#include <span>
#include <string_view>

#include "desktop/records/input_message.h"

namespace hv::session {

class Session;

// Ends the current grant on this machine at once (every key and button the
// controller held is let go) and asks the relay to end it with `reason`.
void session_revoke_control(Session& s, std::string_view reason);

// Sends a batch of input: every event but the pointer moves as one batch
// message (at most 32 events) and, when the list ends with a move, that last
// position as a latest-pointer message. Sends nothing unless the relay names
// this member as the holder of control.
void session_send_input(Session& s, std::span<const records::InputEvent> events);

}  // namespace hv::session
