// The session's own media sends beside the screen share (camera pictures and
// keyframe requests) and the interface's video view statistics. Every
// operation may be called from any thread; each takes the room-state lock
// only briefly and sends nothing while holding it. Sends only queue on the
// relay link; nothing here waits for the network.
#pragma once

#include <cstdint>
#include <optional>

#include "base/bytes.h"
#include "base/clock.h"

namespace hv::session {

class Session;

// Sends one camera picture encoded by the interface as camera fragments
// (1,100-byte pieces while the datagram path is up, else 8,192). Dropped
// unless the session is live, the member may talk and the picture is at most
// 512 KiB.
void session_send_camera_frame(Session& s, ByteSpan picture, bool keyframe, uint16_t width, uint16_t height);

// Asks the host for a fresh key picture: twice as a datagram while a host is
// known and the datagram path is up, else as {"t":"kf_request"}.
void session_request_keyframe(Session& s);

// How the interface shows the received video.
struct ViewStats {
  uint32_t w = 0;
  uint32_t h = 0;
  double fps_decoded = 0;
  double decode_ms = 0;
  double fps_rendered = 0;
  bool operator==(const ViewStats&) const = default;
};
struct ViewStatsAt {
  Clock::TimePoint at;
  ViewStats stats;
  bool operator==(const ViewStatsAt&) const = default;
};

// Stores the interface's latest figures with the session clock's instant.
void session_set_view_stats(Session& s, const ViewStats& stats);
// The figures last stored, if any (read by the status report).
std::optional<ViewStatsAt> session_view_stats(Session& s);

}  // namespace hv::session
