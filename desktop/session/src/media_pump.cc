// The 5 ms media pump and the viewer's repair requests.
#include <nlohmann/json.hpp>

#include <algorithm>

#include "desktop/records/feedback.h"
#include "desktop/relay/quic_path.h"
#include "desktop/session/media_receive.h"
#include "desktop/session/src/picture_release.h"
#include "desktop/session/src/session_impl.h"

namespace hv::session {
namespace {

using namespace std::chrono_literals;

bool path_up(const Session& s) { return s.link.state->quic->path_up.load(); }

// The round trip the repair timers work with, limited to 10..1000 ms.
Clock::Duration repair_rtt(const Session& s) {
  // Starts from the link's last measurement and prefers the QUIC one when that path is up and has
  // a value. With neither measured, 0 is raised to 10 ms, which keeps the repair timers from
  // running with no delay.
  uint64_t ms = s.link.state->stats.last_rtt_ms.load();
  const relay::QuicPathState& quic = *s.link.state->quic;
  if (quic.path_up.load()) {
    if (const uint64_t quic_ms = quic.rtt_ms.load(); quic_ms != 0) ms = quic_ms;
  }
  return std::chrono::milliseconds(std::clamp<uint64_t>(ms, 10, 1000));
}

// Each feedback message goes out twice, as two datagrams with the same bytes.
void send_feedback_twice(relay::QuicPathState& quic, const Bytes& message) {
  // Datagrams may be lost without notice, so a second copy lets the request survive the loss of
  // one.
  relay::quic_send_datagram(quic, message);
  relay::quic_send_datagram(quic, message);
}

}  // namespace

// Does work for viewers only: it returns when this side hosts or there is no host. Repairs are
// decided under the room lock and sent after it is released.
void session_media_pump(Session& s) {
  const Clock::Duration rtt = repair_rtt(s);
  const bool nacks_allowed = path_up(s);
  std::vector<records::NackEntry> nacks;
  bool keyframe_needed = false;
  uint32_t host = 0;
  {
    RoomLock lock(s);
    RoomState& room = s.room;
    host = room.ui.host;
    if (room.ui.i_am_host || host == 0) return;
    const Clock::TimePoint now = s.clock.now();
    records::VideoReassembler& screen = room.media_reassembly;
    const Clock::Duration wait = records::video_rx_repair_wait(screen, rtt, now);
    records::ExpireResult expired = records::video_rx_expire(screen, now, wait);
    if (nacks_allowed) {
      // Multiplying by 1.5 gives a floating-point duration, hence the cast back. A 100 ms round
      // trip gives 150 + 20 = 170 ms between repeats.
      const auto spacing = std::chrono::duration_cast<Clock::Duration>(rtt * 1.5) + 20ms;
      nacks = records::video_rx_collect_nacks(screen, now, spacing, wait);
    }
    for (auto& [sender, camera] : room.camera_reassembly) {
      // Cameras only have old frames expired; the result is dropped, so they cause no nacks or
      // keyframe requests here.
      const Clock::Duration camera_wait = records::video_rx_repair_wait(camera, rtt, now);
      (void)records::video_rx_expire(camera, now, camera_wait);
    }
    // The sink is asked only when expiry needs no keyframe itself.
    keyframe_needed = expired.keyframe_needed || (room.frame_sink && room.frame_sink->take_keyframe_wish());
    if (keyframe_needed) ++room.recv.keyframe_requests;
    screen_pictures_complete(s, room, std::move(expired.pictures));
  }
  relay::QuicPathState& quic = *s.link.state->quic;
  for (const records::NackEntry& nack : nacks) {
    quic.nack_tx.fetch_add(1);
    send_feedback_twice(quic, records::proto_encode_nack(host, nack.frame_id, nack.missing));
  }
  // This call takes the room lock itself, so it has to stay outside the locked block above.
  if (keyframe_needed) session_request_keyframe(s);
}

void session_request_keyframe(Session& s) {
  uint32_t host = 0;
  {
    RoomLock lock(s);
    host = s.room.ui.host;
  }
  relay::QuicPathState& quic = *s.link.state->quic;
  // Without a known host or a working QUIC path, the request goes as a control message instead.
  if (host != 0 && quic.path_up.load()) {
    quic.key_tx.fetch_add(1);
    send_feedback_twice(quic, records::proto_encode_kf_request(host));
    return;
  }
  send_control(s, {{"t", "kf_request"}});
}

}  // namespace hv::session
