// Every received media message, after the end-to-end opening step, to its
// receiver; the camera sends and the view statistics beside them.
#include "desktop/session/media_receive.h"

#include <algorithm>

#include "base/wrapping.h"
#include "desktop/session/media/media_inbound.h"
#include "desktop/session/src/picture_release.h"
#include "desktop/session/src/session_impl.h"

namespace hv::session {
namespace {

using records::MediaKind;

// With the >= test below, a click noted at 1000000 us stays until 3000000 us and is replaced from
// 3000001 us on.
constexpr uint64_t kClickRefreshUs = 2000001;
constexpr size_t kMaxCameraPictureLen = 524288;
constexpr size_t kCameraChunk = 8192;

// The host notes one click per refresh period for the next picture to report.
void offer_click(MediaReceiveSlots& slots, const records::MediaHeader& head, uint64_t now_us) {
  MutexLock lock(slots.click_mu);
  auto& click = slots.pending_click;
  // Clicks that arrive within the period are ignored, so the slot keeps the earliest one rather
  // than the latest.
  if (!click || now_us - click->taken_us >= kClickRefreshUs) click = PendingClick{head.sent_us, head.peer, now_us};
}

void receive_input(Session& s, const MediaInbound& in) {
  RoomLock lock(s);
  RoomState& room = s.room;
  const uint64_t now_us = s.media_slots.media_now();
  const InputGuard& g = room.input_guard;
  const uint32_t sender = in.head.peer;
  // These conditions decide only whether the input time and click are noted. The message goes to
  // remote_input_apply either way, together with the guard.
  if (g.active && g.controller == sender && g.holder == sender && g.armed && g.host) {
    s.media_slots.last_remote_input_us.store(now_us);
    if (room.ui.sharing) offer_click(s.media_slots, in.head, now_us);
  }
  remote_input_apply(room.input_guard, sender, in.body, *room.injector, s.clock.now(), now_us - in.head.sent_us);
}

void receive_pointer(Session& s, const MediaInbound& in) {
  RoomLock lock(s);
  RoomState& room = s.room;
  auto& last = room.recv.last_pointer;
  const uint32_t sender = in.head.peer;
  // Drops a pointer message that repeats or is older than the last one from the same sender: after
  // seq 7, another 7 differs by 0 and is skipped, while 8 passes. The wrapping difference keeps
  // this order when the counter overflows. A change of sender starts afresh.
  if (last && last->sender == sender && wrapping_diff(in.head.seq, last->seq) < 1) return;
  last = PointerSeen{sender, in.head.seq};
  remote_input_apply(room.input_guard, sender, in.body, *room.injector, s.clock.now(), std::nullopt);
}

void receive_screen(Session& s, ByteSpan message, const MediaInbound& in) {
  RoomLock lock(s);
  RoomState& room = s.room;
  // Screen video counts only on a viewer and only from the current host, so messages still
  // arriving from a former host are dropped.
  if (room.ui.i_am_host || room.ui.host == 0 || in.head.peer != room.ui.host) return;
  if (in.parity && !s.fec_on) return;
  // Counted after the checks above, so dropped messages do not add to it; the size is that of the
  // whole message, not just the payload.
  room.recv.screen_rx_bytes += message.size();
  const Clock::TimePoint now = s.clock.now();
  if (in.parity) room.report_room.parity_seen_at = now;
  // Either kind of message can complete pictures. When `parity` is empty, `fragment` is read
  // without a test, so media_inbound_read must have filled one of the two for these kinds.
  std::vector<records::CompletedPicture> done =
      in.parity ? records::video_rx_parity(room.media_reassembly, in.head, in.parity->video, in.parity->params,
                                           in.parity->shard, now)
                : records::video_rx_fragment(room.media_reassembly, in.head, in.fragment->video,
                                             in.fragment->payload, now);
  screen_pictures_complete(s, room, std::move(done));
}

void receive_camera(Session& s, const MediaInbound& in) {
  RoomLock lock(s);
  RoomState& room = s.room;
  const uint32_t sender = in.head.peer;
  if (sender == room.ui.me) return;
  auto& cameras = room.camera_reassembly;
  // When the table is full, new senders are refused while those already in it carry on.
  if (cameras.size() >= kMaxCameraSenders && !cameras.contains(sender)) return;
  const Clock::TimePoint now = s.clock.now();
  std::vector<records::CompletedPicture> done = records::video_rx_fragment(
      sender_entry_insert(cameras, sender), in.head, in.fragment->video, in.fragment->payload, now);
  for (records::CompletedPicture& p : done) {
    // Only a completed picture marks the camera as seen; loose fragments do not.
    room.recv.camera_seen[sender] = now;
    room.pictures.camera_streams.insert(sender);
    if (room.frame_sink) room.frame_sink->camera(sender, std::move(p));
  }
}

void receive_tiles(Session& s, const MediaInbound& in) {
  RoomLock lock(s);
  RoomState& room = s.room;
  if (room.ui.i_am_host || room.ui.host == 0 || in.head.peer != room.ui.host) return;
  MediaReceiveState& rx = room.recv;
  // With no recorded arrivals there is no smallest delay to compare with, so lateness is not
  // measured.
  if (!rx.arrival_window.empty()) {
    const double lateness =
        ms_between(s.media_slots.media_now(), in.head.sent_us) - smallest_arrival_delay(rx.arrival_window);
    // Subtracting the smallest delay cancels the fixed offset between the two machines' clocks: a
    // delay of 130 ms against a smallest of 100 ms counts as 30 ms late.
    rx.max_lateness_ms = std::max(rx.max_lateness_ms, lateness);
  }
  if (room.frame_sink) room.frame_sink->tiles(in.body);
}

}  // namespace

// Unreadable messages are dropped without a reply, as are kinds not listed in the switch.
// `message` is owned here and stays alive until the chosen receiver returns.
void media_receive(Session& s, Bytes message) {
  const std::optional<MediaInbound> in = media_inbound_read(message);
  if (!in) return;
  switch (in->head.kind) {
    case MediaKind::kVoice:
      session_voice_receive(s, in->head, in->body);
      return;
    case MediaKind::kSharedSound:
      session_sound_receive(s, in->head, in->body);
      return;
    case MediaKind::kScreenVideo:
    case MediaKind::kParity:
      receive_screen(s, message, *in);
      return;
    case MediaKind::kCameraVideo:
      receive_camera(s, *in);
      return;
    case MediaKind::kInput:
      receive_input(s, *in);
      return;
    case MediaKind::kPointer:
      receive_pointer(s, *in);
      return;
    case MediaKind::kAppData:
      // The body is copied into its own buffer, since `message` ends with this call.
      session_translator_send(s, TranslatorAppData{in->head.peer, Bytes(in->body.begin(), in->body.end())});
      return;
    case MediaKind::kRefineTiles:
      receive_tiles(s, *in);
      return;
    default:
      return;
  }
}

// Reserves a frame id under the room lock, then encodes and sends with the lock released, and
// finally stores the sequence number back.
void session_send_camera_frame(Session& s, ByteSpan picture, bool keyframe, uint16_t width, uint16_t height) {
  uint32_t frame_id = 0, seq = 0;
  bool camera_was_on = false;
  {
    RoomLock lock(s);
    RoomState& room = s.room;
    // A refused picture uses up no frame id and does not mark the camera as on.
    if (!room.ui.can_talk || room.ui.status != "live" || picture.size() > kMaxCameraPictureLen) return;
    camera_was_on = std::exchange(room.ui.my_camera, true);
    frame_id = room.recv.camera_frame_id++;
    // The number is copied out here and written back after sending, so calls must not overlap: two
    // at once would start from the same value.
    seq = room.recv.camera_seq;
  }
  // The fragment size follows the path in use at this moment, with the fixed chunk as the fallback
  // when QUIC is down.
  const size_t chunk = s.link.state->quic->path_up.load() ? records::kQuicChunk : kCameraChunk;
  std::vector<Bytes> fragments =
      records::proto_fragment_encode(MediaKind::kCameraVideo, picture, frame_id, keyframe ? records::kFlagKeyframe : 0,
                                     width, height, 0, seq, s.media_slots.media_now(), chunk);
  // Returning here leaves camera_seq as it was, so the next frame reuses the numbers of these
  // unsent fragments, though its frame id moves on.
  if (!session_sends_unsealed(s)) return;
  for (Bytes& f : fragments) relay::relay_send(s.link, relay::SendClass::kCamera, std::move(f));
  {
    RoomLock lock(s);
    s.room.recv.camera_seq = seq;
  }
  // The state is published only when this frame turned the camera on, not once per picture.
  if (!camera_was_on) session_publish_state(s);
}

void session_set_view_stats(Session& s, const ViewStats& stats) {
  // The time is stored beside the statistics so that a reader can tell how old they are.
  const Clock::TimePoint now = s.clock.now();
  MutexLock lock(s.media_slots.view_stats_mu);
  s.media_slots.view_stats = ViewStatsAt{now, stats};
}

// Returns a copy made under the lock, so the caller can use it while newer statistics are stored.
std::optional<ViewStatsAt> session_view_stats(Session& s) {
  MutexLock lock(s.media_slots.view_stats_mu);
  return s.media_slots.view_stats;
}

}  // namespace hv::session
