// The viewer's path from rebuilt screen pictures to the frame sink: side
// data, timing figures, due time against the host's voice (or the DAW audio,
// or a fixed delay), the release queue, and the 5 ms pump that drives the
// reassemblers' timers, NACKs and keyframe requests. Private to the session
// library and its tests.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "desktop/records/video_reassembler.h"
#include "desktop/session/src/audio_receive.h"
#include "desktop/session/src/media_receive_state.h"

namespace hv::session {

class Session;
struct RoomState;

// What decides when a picture is shown.
struct ReleaseTiming {
  bool i_have_control = false;
  uint32_t picture_delay_ms = 0;       // 0 = automatic
  std::optional<double> daw_delay_ms;  // the DAW link's audio delay, when it has one
  VoicePeerOffset host_voice;
};
// The media clock instant at which a picture sent at `sent_us` is due, or
// nothing when it is to be shown at once. Never below 0.
std::optional<uint64_t> picture_due_us(uint64_t sent_us, int64_t base_delay_us, const ReleaseTiming& timing);

// Milliseconds from one media clock stamp to another, for any pair of stamps.
double ms_between(uint64_t now_us, uint64_t then_us);
// The smallest arrival delay in the window; +infinity when it is empty.
double smallest_arrival_delay(const std::deque<ArrivalSample>& window);

// The per-picture path for pictures the screen reassembler handed out, in
// order. The room-state lock is held; takes the voice receive lock inside.
void screen_pictures_complete(Session& s, RoomState& room, std::vector<records::CompletedPicture> pictures);
// The delivery step: delay figures, the shown generation, the sink.
void picture_shown(RoomState& room, ReceivedPicture picture, const VoicePeerOffset& host_voice, uint64_t now_us);

// Every 5 ms: the reassemblers' repair waits and expiry, NACKs while the
// datagram path is up, and a keyframe request after a gap.
void session_media_pump(Session& s);
// Every 5 ms after the pump: shows the queued pictures that are due.
void session_picture_release_tick(Session& s);

}  // namespace hv::session
