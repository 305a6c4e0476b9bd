/*
 * Keeps the room state consistent when the host or the shown pictures change, and holds the small
 * list helpers used for that state. room_set_host works out whether we host, adjusts the input
 * guard to it and, for a viewer, drops the old host's pictures through room_clear_pictures. It
 * dereferences room.injector, which must be set.
 */
#include "desktop/session/src/room_state.h"

#include <algorithm>

#include "desktop/session/src/json_read.h"

namespace hv::session {

void room_clear_pictures(RoomState& room) {
  PictureState& p = room.pictures;
  // The sink hears of each ended stream before the sets naming them are wiped below.
  if (room.frame_sink) {
    for (uint32_t sender : p.screen_streams) room.frame_sink->stream_ended({false, sender});
    for (uint32_t sender : p.camera_streams) room.frame_sink->stream_ended({true, sender});
  }
  p = PictureState{};
}

void room_set_host(RoomState& room, uint32_t host, std::string_view name) {
  UiState& ui = room.ui;
  InputGuard& guard = room.input_guard;
  video::InputInjector& injector = *room.injector;
  const bool was_host = ui.i_am_host;
  ui.host = host;
  ui.host_name = text_cut(name, 64);
  ui.i_am_host = host != 0 && host == ui.me;
  // Any change of our role, either way, ends a grant given under the old one.
  if (ui.i_am_host != guard.host) {
    guard.host = ui.i_am_host;
    input_guard_unbind(guard, injector);
  }
  if (was_host && !ui.i_am_host) {
    ui.sharing = false;
    input_guard_disarm(guard, injector);
  }
  if (ui.i_am_host) return;
  // Another member (or nobody) hosts: the next picture shown is a complete key picture.
  records::video_rx_reset(room.media_reassembly);
  room.shown_generation = 0;
  if (room.pictures.screen_picture_active) room_clear_pictures(room);
}

records::VideoReassembler& sender_entry_insert(std::map<uint32_t, records::VideoReassembler>& map,
                                               uint32_t sender) {
  // An existing entry is returned untouched, so a sender's partly assembled pictures survive
  // repeated calls.
  return map.try_emplace(sender).first->second;
}

void room_list_drop_peer(std::vector<MemberRef>& list, uint32_t peer) {
  std::erase_if(list, [&](const MemberRef& m) { return m.peer == peer; });
}

void room_list_drop_id(std::vector<MemberRef>& list, int64_t id) {
  std::erase_if(list, [&](const MemberRef& m) { return m.uid == id; });
}

void room_list_keep_peers(std::vector<MemberRef>& list, const std::set<uint32_t>& peers) {
  std::erase_if(list, [&](const MemberRef& m) { return !peers.contains(m.peer); });
}

}  // namespace hv::session
