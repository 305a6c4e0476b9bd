/*
 * Moves the status report's figures out of the room state and back, so that the report can work on
 * a plain ReportRoom instead of the live state. report_room_take copies the fields and empties the
 * viewers' statistics; report_room_put later stores what the report pruned or changed. Fields that
 * put does not write, such as the host, the screen size or the peers, are input only, and changing
 * them in the copy has no effect. The receive counters pass through report_receive_read and
 * report_receive_write.
 */
#include "desktop/session/src/report_room_copy.h"

#include <algorithm>

#include "desktop/session/src/report_figures.h"

namespace hv::session {
namespace {

ViewArea area_of(const ViewRegion& r) { return {r.x, r.y, r.w, r.h}; }

}  // namespace

ReportRoom report_room_take(RoomState& room) {
  const UiState& ui = room.ui;
  ReportRoom r;
  r.status = ui.status;
  r.stop_reason = ui.stop_reason;
  r.host = ui.host;
  r.host_name = ui.host_name;
  r.i_am_host = ui.i_am_host;
  r.screen_on = ui.screen_on;
  r.sharing = ui.sharing;
  r.my_camera = ui.my_camera;
  r.low_delay = ui.low_delay;
  r.me = ui.me;
  r.screen_w = ui.screen_w;
  r.screen_h = ui.screen_h;
  r.control_holder = ui.control_holder;
  r.watchers = ui.watchers;
  r.peers.reserve(ui.peers.size());
  // The last value marks our own entry.
  for (const Peer& p : ui.peers) r.peers.push_back({p.peer, p.uid, p.peer == ui.me});
  r.cameras = ui.cameras;
  for (const MemberRef& m : ui.host_asks) r.host_asks.push_back(m.peer);
  r.host_asked = ui.host_asked;

  r.view_need.w = room.view_need.need_w;
  r.view_need.h = room.view_need.need_h;
  if (room.view_need.region) r.view_need.region = area_of(*room.view_need.region);
  for (const auto& [peer, st] : room.viewer_stats) {
    r.viewer_reports[peer] = RxReport{st.late_ms, double(st.lost), st.kbps, st.need_w};
  }
  // Clearing makes each viewer report count once; a viewer that sends nothing new is absent from
  // the next copy's viewer_reports.
  room.viewer_stats.clear();
  for (const auto& [peer, view] : room.viewer_views) {
    // A viewer without a region is still entered with its time, so it is not mistaken for one that
    // never reported.
    std::optional<ViewArea> area;
    if (view.second) area = area_of(*view.second);
    r.view_regions[peer] = {view.first, area};
  }
  r.refine_viewers = room.refine_wanted;
  r.parity_viewers = room.fec_wanted;
  r.crop = room.report_room.crop;
  r.send_width_cap = room.report_room.send_width_cap;
  r.rtt_low_ms = room.report_room.rtt_low_ms;
  r.latency_log_count = room.report_room.latency_log_count;
  r.host_ask_times = room.host_ask_times;
  r.host_ask_started = room.host_asked_at;
  r.keyframe_wanted = room.keyframe_wanted;
  r.fixed_delay_ms = room.fixed_delay_ms;
  report_receive_read(room, r);
  return r;
}

void report_room_put(RoomState& room, const ReportRoom& in) {
  UiState& ui = room.ui;
  ui.cameras = in.cameras;
  // The copy carries only peer ids, so entries are removed from the room's list rather than
  // rebuilt, which keeps their uid and name.
  std::erase_if(ui.host_asks, [&](const MemberRef& m) {
    return std::find(in.host_asks.begin(), in.host_asks.end(), m.peer) == in.host_asks.end();
  });
  ui.host_asked = in.host_asked;

  // Views are only pruned: the room's own times and regions stay for the viewers the report kept.
  std::erase_if(room.viewer_views, [&](const auto& e) { return !in.view_regions.contains(e.first); });
  room.refine_wanted = in.refine_viewers;
  room.fec_wanted = in.parity_viewers;
  room.report_room.crop = in.crop;
  room.report_room.send_width_cap = in.send_width_cap;
  room.report_room.rtt_low_ms = in.rtt_low_ms;
  room.report_room.latency_log_count = in.latency_log_count;
  room.host_ask_times = in.host_ask_times;
  room.host_asked_at = in.host_ask_started;
  room.keyframe_wanted = in.keyframe_wanted;
  report_receive_write(room, in);
}

}  // namespace hv::session
