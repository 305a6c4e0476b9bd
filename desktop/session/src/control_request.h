// The remote-control request flow: the own pending request as requester (its
// countdown and the notes when it ends) and the requests received as host
// (kept at most 65 s without a refresh). Runs under the room-state lock.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <string>
#include <string_view>

#include "base/clock.h"
#include "desktop/session/src/room_state.h"

namespace hv::session {

inline constexpr uint64_t kControlRequestTtlS = 60;

// Applies "control_denied", "control_request", "control_request_sent",
// "control_request_ended" and "control_request_cancel"; ignores other types.
void control_request_message_apply(ControlTiming& timing, UiState& ui, std::string_view type,
                                   const nlohmann::json& message, Clock::TimePoint now);
// The twice-a-second countdown; true when the own request lapsed in this call.
bool control_request_tick(ControlTiming& timing, UiState& ui, Clock::TimePoint now);
// The note shown when control passes from a holder to nobody (possibly empty).
std::string control_end_note(std::string_view reason, std::string_view holder_name, bool was_holder,
                             bool i_am_host, std::string_view host_name);
// Ends the own pending request silently.
void control_request_reset(ControlTiming& timing, UiState& ui);
// After a reconnect's welcome has been applied: the own request that was
// pending before it (its countdown in `before`) goes on when the same host
// still shares and control is open, and the caller asks the new connection
// again (true); otherwise it ends with the note that says why.
bool control_request_resume(ControlTiming& timing, UiState& ui, const ControlTiming& before, uint32_t host_before,
                            bool lock_control);
// Starts the own request's countdown.
void control_request_begin(ControlTiming& timing, UiState& ui, Clock::TimePoint now);

}  // namespace hv::session
