// What the status report reads of the media receive path, and what it hands
// back after pruning and resetting.
#include "desktop/session/media_receive.h"
#include "desktop/session/src/report_figures.h"
#include "desktop/session/src/session_impl.h"

namespace hv::session {

std::optional<ViewStatsCopy> report_view_stats(Session& s, Clock::TimePoint now) {
  const std::optional<ViewStatsAt> v = session_view_stats(s);
  if (!v) return std::nullopt;
  const ViewStats& st = v->stats;
  return ViewStatsCopy{st.fps_decoded, st.decode_ms, st.fps_rendered, st.w, st.h,
                       now > v->at ? now - v->at : Clock::Duration::zero()};
}

void report_receive_read(const RoomState& room, ReportRoom& out) {
  const MediaReceiveState& rx = room.recv;
  const records::ReassemblerCounters& c = room.media_reassembly.counters();
  out.rx_frames = rx.pictures_completed;
  out.rx_lost = c.lost - rx.lost_reported;
  out.rx_late_max_ms = rx.max_lateness_ms;
  out.camera_seen = rx.camera_seen;
  out.av_offset_samples = rx.av_offsets_ms;
  out.frames_restored = c.repaired;
  out.frames_resent = c.after_nack;
  out.frames_lost = c.lost;
  out.parity_seen_at = rx.parity_seen_at;
  out.best_transit_us = rx.base_delay_us > 0 ? static_cast<uint64_t>(rx.base_delay_us) : 0;
  out.click_samples.clear();
  for (const ClickToPicture& c2p : rx.c2p_samples) out.click_samples.emplace_back(c2p.click_ms, c2p.host_ms);
  out.click_count = rx.c2p_count;
}

void report_receive_write(RoomState& room, const ReportRoom& in) {
  MediaReceiveState& rx = room.recv;
  // The report zeroes the lateness and the loss it has passed on to the sharer.
  rx.max_lateness_ms = in.rx_late_max_ms;
  if (in.rx_lost == 0) rx.lost_reported = room.media_reassembly.counters().lost;
  rx.camera_seen = in.camera_seen;
}

}  // namespace hv::session
