// The screen share's internal entry points: the encoder thread's body and
// the paced refinement tiles it sends while the picture stands still.
#pragma once

#include <memory>
#include <optional>
#include <stop_token>

#include <nlohmann/json_fwd.hpp>

#include "base/clock.h"
#include "desktop/session/media/encoder_slot.h"
#include "desktop/session/media/refine_pacing.h"
#include "desktop/video/refine/refiner.h"

namespace hv::session {

class Session;
struct RoomState;

// "hv-encoder": encodes the shared screen until the session stops.
void screen_encoder_run(Session& s, std::stop_token stop);

// Sends the refinement tiles of the held frame that the bucket allows.
void session_send_refine_tiles(Session& s, video::Refiner& refiner, uint32_t bitrate_bps, RefineBucket& bucket,
                               Clock::TimePoint last_encode, const ScreenFrame& held);

// The stored own announcement with "paused" set to the pause text; none
// while nothing is stored. The room-state lock is held.
std::optional<nlohmann::json> screen_announce_with_pause(const RoomState& room);

}  // namespace hv::session
