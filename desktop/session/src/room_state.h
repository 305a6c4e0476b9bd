// RoomState: everything one session knows about its room, behind the
// session's one room-state lock: the UiState part the interface sees and the
// engine-only fields beside it.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include "base/clock.h"
#include "desktop/records/video_reassembler.h"
#include "desktop/session/ports/frame_sink.h"
#include "platform/screen/input_injector.h"
#include "desktop/session/session.h"
#include "desktop/session/input/input_guard.h"
#include "desktop/session/src/share_room.h"
#include "desktop/session/src/media_receive_state.h"
#include "desktop/session/src/report_room_state.h"
#include "desktop/session/ui_state.h"

namespace hv::session {

// Room list caps; a full list drops the newcomer (host_asks drops its oldest).
inline constexpr size_t kMaxPeers = 64;
inline constexpr size_t kMaxHands = 32;
inline constexpr size_t kMaxRecorders = 16;
inline constexpr size_t kMaxPoints = 16;
inline constexpr size_t kMaxHostAsks = 16;
inline constexpr size_t kMaxViewers = 32;
inline constexpr size_t kMaxControlRequests = 10;
inline constexpr size_t kMaxCameraSenders = 21;
inline constexpr uint32_t kMaxWatchers = 1000000;

// The own remote-control request as requester, and the requests received as host.
struct ControlTiming {
  std::map<uint32_t, Clock::TimePoint> arrivals;
  uint64_t last_request_seq = 0;
  uint64_t ttl_s = 0;
  std::optional<Clock::TimePoint> started;
};

// Received picture streams, reported to the frame sink when they end.
struct PictureState {
  std::set<uint32_t> screen_streams;
  std::set<uint32_t> camera_streams;
  uint64_t pictures = 0;
  bool screen_picture_active = false;
};

struct RxStats {
  std::optional<ViewRegion> view;
  double late_ms = 0;
  uint64_t lost = 0;
  double kbps = 0;
  double need_w = 0;
  bool rf = false;
};

struct ViewNeed {
  uint32_t need_w = 0;
  uint32_t need_h = 0;
  std::optional<ViewRegion> region;
};

struct RoomState {
  UiState ui;

  PictureState pictures;
  records::VideoReassembler media_reassembly;
  std::map<uint32_t, records::VideoReassembler> camera_reassembly;
  ControlTiming control_timing;
  std::shared_ptr<const nlohmann::json> screen_message;  // the own last screen announcement
  std::string screen_pause_text;
  std::shared_ptr<FrameSink> frame_sink;
  std::shared_ptr<video::InputInjector> injector;
  InputGuard input_guard;
  bool lock_screen = false;
  bool lock_control = false;
  bool keyframe_wanted = false;
  uint32_t fixed_delay_ms = 0;
  uint16_t shown_generation = 0;

  // Member bookkeeping.
  std::map<uint32_t, uint32_t> peer_conns;
  std::map<uint32_t, float> peer_volumes;
  std::map<uint32_t, Clock::TimePoint> host_ask_times;
  std::optional<Clock::TimePoint> host_asked_at;

  // Viewer reports of the own shared screen.
  std::map<uint32_t, RxStats> viewer_stats;
  std::map<uint32_t, std::pair<Clock::TimePoint, std::optional<ViewRegion>>> viewer_views;
  std::map<uint32_t, Clock::TimePoint> refine_wanted;
  std::map<uint32_t, Clock::TimePoint> fec_wanted;

  ViewNeed view_need;
  ShareRoom share;
  MediaReceiveState recv;
  ReportRoomState report_room;
};

// Empties the picture and camera streams, telling the sink which ended.
void room_clear_pictures(RoomState& room);
// Records the host, keeps the input guard in step, ends the own share when the
// host role is lost and resets the screen receive side unless this member hosts.
void room_set_host(RoomState& room, uint32_t host, std::string_view name);
// The camera sender's reassembly, created with start values on its first fragment.
records::VideoReassembler& sender_entry_insert(std::map<uint32_t, records::VideoReassembler>& map,
                                               uint32_t sender);

// Room list helpers that keep the order of the entries they keep.
void room_list_drop_peer(std::vector<MemberRef>& list, uint32_t peer);
void room_list_drop_id(std::vector<MemberRef>& list, int64_t id);
void room_list_keep_peers(std::vector<MemberRef>& list, const std::set<uint32_t>& peers);

}  // namespace hv::session
