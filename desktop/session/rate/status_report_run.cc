/*
 * Runs one pass of a periodic report, turning copied link and session figures plus the mutable
 * room state into decisions, hook calls and a result. The pass first measures the link, then
 * prunes timed entries whose presence drives the refinement, parity and crop choices, and feeds
 * those to the rate decision. Quality numbers and texts come after that, so they describe this
 * pass and not the last one. Counters in StatusReportState hold the previous totals, from which
 * per-period differences are taken. Order matters throughout: figures are read before they are
 * reset, and camera and offset values are settled before the text inputs are filled.
 */
#include "desktop/session/rate/status_report_run.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <set>

namespace hv::session {
namespace {

using namespace std::chrono_literals;
using TimePoint = Clock::TimePoint;

std::string crop_text(const std::optional<Crop>& c) {
  return c ? fmt::format("{}x{}+{}+{}", c->w, c->h, c->x, c->y) : std::string("none");
}

// The cast truncates towards zero, so 3.9 s counts as 3 and stays under a 4 s limit. A timestamp
// ahead of now gives a negative duration and never reaches a positive limit.
bool whole_seconds_at_least(Clock::Duration d, std::chrono::seconds limit) {
  return std::chrono::duration_cast<std::chrono::seconds>(d) >= limit;
}

// Expects a map from peer id to the time that peer was last noted. An entry goes when it reaches
// the age limit or its peer is no longer in the room, so someone who leaves stops counting at once
// and not after the timeout.
template <class Map>
void drop_old_or_absent(Map& m, TimePoint now, std::chrono::seconds age, const std::set<uint32_t>& present) {
  std::erase_if(m, [&](const auto& entry) {
    return whole_seconds_at_least(now - entry.second, age) || !present.contains(entry.first);
  });
}

}  // namespace

StatusReportResult status_report_run(StatusReportState& st, ReportRoom& room, RateController& rc,
                                     const ReportLink& link, const ReportSession& session,
                                     StatusReportHooks& hooks, TimePoint now) {
  StatusReportResult out;
  LinkQuality& q = out.quality;

  // Byte rates over the last period.
  q.up_kbps = kbps_over_report(link.up_total, st.prev_up_bytes);
  q.down_kbps = kbps_over_report(link.down_total, st.prev_down_bytes);
  const uint64_t last_rtt = link.last_rtt_ms;

  if (hooks.control_request_tick(now)) hooks.send_control(R"({"reason":"expired","t":"control_cancel"})");
  // Zero stands for no measurement. Letting it into the minimum would pin the low value at 0 for
  // good, since this step can only lower it.
  if (last_rtt != 0) room.rtt_low_ms = std::min(room.rtt_low_ms.value_or(last_rtt), last_rtt);
  // Both figures must reach the diagnostics before the viewer branch below sets them back to zero.
  st.diag.late_max_ms = std::max(st.diag.late_max_ms, room.rx_late_max_ms);
  st.diag.lost_sum += room.rx_lost;

  // The viewer's report to the sharer.
  std::optional<std::string> rx_stats;
  // Only a viewer with a picture on screen reports. The message is built here but queued further
  // down, after the crop step. Lateness and loss restart at zero so that the next message covers
  // its own period, while rx_frames keeps counting.
  if (!room.i_am_host && room.screen_on) {
    rx_stats = rx_stats_message({.fec_on = session.fec_on,
                                 .frames = room.rx_frames,
                                 .kbps = q.down_kbps,
                                 .late_ms = room.rx_late_max_ms,
                                 .lost = room.rx_lost,
                                 .need = room.view_need});
    room.rx_late_max_ms = 0;
    room.rx_lost = 0;
  }

  // Either dimension being zero means there is no usable capture size, and then both come from the
  // room's screen size, so width and height never mix two sources.
  const bool have_capture = session.cap_w != 0 && session.cap_h != 0;
  const uint64_t pic_w = have_capture ? session.cap_w : room.screen_w;
  const uint64_t pic_h = have_capture ? session.cap_h : room.screen_h;
  const bool control_on = room.sharing && room.control_holder != 0;

  // Which viewers take refinement and parity.
  std::set<uint32_t> present;
  for (const ReportPeer& p : room.peers) present.insert(p.peer);
  // Both lists are pruned before the switches are worked out, because the switches only ask
  // whether a list is empty. A viewer whose entry is 4 s old no longer keeps refinement or parity
  // wanted.
  drop_old_or_absent(room.refine_viewers, now, 4s, present);
  drop_old_or_absent(room.parity_viewers, now, 4s, present);
  st.refine_on = refine_wanted(session.refine_switch, room.sharing, session.translator_attached,
                               !room.refine_viewers.empty());
  st.parity_on = parity_wanted(room.sharing, link.quic.up, !room.parity_viewers.empty(), session.fec_on);
  st.loss_estimate = loss_estimate_next(st.loss_estimate, st.loss_updated_at, now, link.quic);

  // The peer ids are dropped here, as the rate decision takes a plain list. Clearing the map
  // afterwards makes each viewer report count in one run only, and it happens even when nothing is
  // shared.
  std::vector<RxReport> reports;
  reports.reserve(room.viewer_reports.size());
  for (const auto& [peer, report] : room.viewer_reports) reports.push_back(report);
  room.viewer_reports.clear();

  // The crop of the shared picture.
  std::vector<std::optional<ViewArea>> regions;
  // These entries expire by age alone. The time is the first half of the stored pair, and the
  // second half may be empty, which asks for the whole picture and must still be passed on.
  std::erase_if(room.view_regions, [&](const auto& e) { return whole_seconds_at_least(now - e.second.first, 4s); });
  for (const auto& [peer, entry] : room.view_regions) regions.push_back(entry.second);
  std::optional<Crop> crop;
  // With a watcher, a recorder tap, no share or no capture width, the crop stays empty and any
  // earlier crop is thereby lifted. Otherwise the current crop is handed to the hook along with
  // the viewers' regions.
  if (room.watchers == 0 && !session.recorder_tap && room.sharing && session.cap_w != 0) {
    crop = hooks.view_crop_region(pic_w, pic_h, regions, room.crop);
  }
  if (crop != room.crop) {
    hooks.log_info(fmt::format("screen crop {} -> {} of {}x{}", crop_text(room.crop), crop_text(crop), pic_w, pic_h));
    room.crop = crop;
  }

  // After the minimum step above, the low value can be empty only if this run's round trip is 0,
  // so the fallback then yields 0 as well.
  const uint64_t rtt_for_control = room.rtt_low_ms.value_or(last_rtt);
  if (link.video_flushed) room.keyframe_wanted = true;
  if (rx_stats) hooks.send_control(std::move(*rx_stats));

  // Send-rate control.
  SharerInputs sharer{.now = now,
                      .sharing = room.sharing,
                      .control_on = control_on,
                      .reports = std::move(reports),
                      .pic_w = pic_w,
                      .pic_h = pic_h,
                      .crop = room.crop,
                      .flushed = link.video_flushed,
                      .lateness_ms = link.video_lateness_ms,
                      .last_rtt_ms = last_rtt,
                      .rtt_for_control_ms = rtt_for_control};
  if (room.sharing) {
    const uint64_t video_bytes = link.class_bytes[2];
    // The subtraction is unsigned, so the previous total is capped at the current one. If the
    // counter restarts, say from 900 to 30, the difference is 0 instead of a huge wrapped number,
    // and 30 becomes the new base.
    sharer.pictures_since = session.pictures_sent - std::min(st.prev_pictures, session.pictures_sent);
    sharer.video_bytes_since = video_bytes - std::min(st.prev_video_bytes, video_bytes);
    st.prev_pictures = session.pictures_sent;
    st.prev_video_bytes = video_bytes;
  }
  // The width cap lives in the room and the late pressure in the report state. They are gathered
  // into one object for the decision and must both be written back, or the next run would start
  // from stale values.
  SharerState sharer_state{room.send_width_cap, st.late_pressure};
  SharerDecision decision = status_report_decide(rc, sharer_state, sharer);
  room.send_width_cap = sharer_state.send_width_cap;
  st.late_pressure = sharer_state.late_pressure;
  for (const std::string& e : decision.events) hooks.log_info(fmt::format("screen rate {}", e));
  st.video_pace_bps = decision.pace_bps;

  const auto backlog_ms = std::chrono::duration_cast<std::chrono::milliseconds>(link.backlog_age).count();
  // Clamping comes before the narrowing cast: a negative age becomes 0, and one too long for 32
  // bits becomes the largest value instead of wrapping to a small one.
  st.diag.backlog_max_ms =
      std::max(st.diag.backlog_max_ms, static_cast<uint32_t>(std::clamp<int64_t>(backlog_ms, 0, UINT32_MAX)));

  // The link quality numbers.
  q.rtt_ms = last_rtt;
  // The plan and rate are read after the decision step, so a change it makes to the controller
  // shows in this same report.
  q.video_fps = rc.fps_plan;
  q.video_kbps_target = rc.rate / 1000;
  // Reports come every 500 ms, so the count is doubled to give a per-second rate: 15 new pictures
  // read as 30 fps. It has its own previous count because prev_pictures moves only while sharing.
  q.video_fps_sent = float(2 * (session.pictures_sent - std::min(st.prev_pictures_fps, session.pictures_sent)));
  st.prev_pictures_fps = session.pictures_sent;
  q.sharpened = session.pictures_sharpened;
  q.encoder = session.encoder_name;
  q.send_w = session.sent_w;
  q.send_h = session.sent_h;
  q.mode = std::string(quality_value(rc.mode));
  q.reconnects = link.reconnects;

  const std::optional<uint32_t> loss_percent = quic_loss_percent(link.quic);
  const uint32_t voice_loss = voice_loss_for(loss_percent);
  const int32_t sender_loss_percent = hooks.adapt_voice_loss(loss_percent);
  std::tie(q.path, q.path_detail) = path_texts(link.quic, voice_loss);
  // The parity line is logged on a change, not on every run. Forgetting the logged value while not
  // sharing makes the first run of the next share log its state, even if that state is off,
  // because an empty optional differs from false.
  if (!room.sharing) {
    st.parity_logged.reset();
  } else if (st.parity_logged != st.parity_on) {
    hooks.log_info(parity_log_line(st.parity_on, link.quic.up, !room.parity_viewers.empty(), session.fec_on, q.path));
    st.parity_logged = st.parity_on;
  }

  // Housekeeping of timed entries.
  std::erase_if(room.camera_seen, [&](const auto& e) { return whole_seconds_at_least(now - e.second, 2s); });
  // The ask times are pruned first, since the list of asking peers is then cut down to those that
  // still have a time.
  drop_old_or_absent(room.host_ask_times, now, 60s, present);
  std::erase_if(room.host_asks, [&](uint32_t peer) { return !room.host_ask_times.contains(peer); });
  if (room.host_ask_started && whole_seconds_at_least(now - *room.host_ask_started, 60s)) {
    room.host_ask_started.reset();
    room.host_asked = false;
  }
  // The list is rebuilt from the surviving entries on every run. The own id is appended last, so
  // the sort is needed to put it in its place.
  room.cameras.clear();
  for (const auto& [peer, at] : room.camera_seen) room.cameras.push_back(peer);
  if (room.my_camera) room.cameras.push_back(room.me);
  std::sort(room.cameras.begin(), room.cameras.end());

  // Averages the newest 50 samples at most: with 60 stored, the loop starts at index 10. With none
  // stored it does not run at all, so the division by zero is never reached.
  const size_t offsets = std::min<size_t>(room.av_offset_samples.size(), 50);
  q.av_offset_ms = 0;
  for (size_t i = room.av_offset_samples.size() - offsets; i < room.av_offset_samples.size(); ++i) {
    q.av_offset_ms += room.av_offset_samples[i] / double(offsets);
  }

  // The texts.
  StatusTextInputs t;
  t.status = room.status;
  t.stop_reason = room.stop_reason;
  t.i_am_host = room.i_am_host;
  t.sharing = room.sharing;
  t.screen_on = room.screen_on;
  t.low_delay = room.low_delay;
  // A uid of 0 counts as not found yet, so the scan keeps going until a matching entry supplies a
  // nonzero one.
  for (const ReportPeer& p : room.peers) {
    if (p.me && t.own_uid == 0) t.own_uid = p.uid;
    if (p.peer == room.host && t.room_host_uid == 0) t.room_host_uid = p.uid;
  }
  t.host_name = room.host_name;
  t.rtt_ms = last_rtt;
  t.quic_up = link.quic.up;
  t.down_loss_pm = link.quic.down_loss_pm;
  t.up_loss_pm = link.quic.up_loss_pm;
  t.rate = rc.rate;
  t.fps_plan = rc.fps_plan;
  t.rc_state = rc.rc_state;
  t.parity_on = st.parity_on;
  t.parity_extra = st.parity_extra;
  t.loss_estimate = st.loss_estimate;
  t.parity_pieces = st.parity_pieces;
  t.rx_frames = room.rx_frames;
  t.av_offset_ms = q.av_offset_ms;
  t.frames_restored = room.frames_restored;
  t.frames_resent = room.frames_resent;
  t.frames_lost = room.frames_lost;
  t.parity_seen_recently = room.parity_seen_at && now - *room.parity_seen_at < 3s;
  t.best_transit_us = room.best_transit_us;
  t.clicks = click_percentiles(room.click_samples, 20);
  t.num_cameras = room.cameras.size();
  t.voice_out_queue_ms = session.voice_out_queue_ms;
  t.voice_rows = session.voice_rows;
  t.daw = session.daw;

  out.daw_note = daw_note_text(t);
  // A delay is passed on only if the DAW is present and has reported one. An empty value keeps an
  // unknown delay distinct from a real delay of 0 ms.
  const std::optional<double> daw_delay =
      session.daw.present && session.daw_has_delay ? std::optional<double>(session.daw.delay_ms) : std::nullopt;
  hooks.set_voice_delay_hints(room.host,
                              host_voice_delay_hint(room.low_delay, room.i_am_host, room.fixed_delay_ms, daw_delay));
  out.playing = playing_text(session.daw);
  q.streams = stream_rows(t);
  q.stages = stage_rows(t);
  // The counter advances in every status, but a line is written only on each tenth run, about
  // every 5 s, and only if the room is live at that moment.
  room.latency_log_count += 1;
  if (room.latency_log_count % 10 == 0 && room.status == "live") hooks.log_info(latency_log_line(q.stages));

  // Diagnostics.
  DiagReportInputs d{.status = room.status,
                     .sharing = room.sharing,
                     .paused = rc.paused,
                     .rc_state = rc.rc_state,
                     .mode_word = q.mode,
                     .rate_events = decision.events};
  for (const ReportPeer& p : room.peers) d.peers.push_back(p.peer);
  std::vector<DiagEventNote> events;
  std::optional<records::DiagSample> sample;
  if (diag_report_note(st.diag, d, events)) {
    DiagSampleInputs s;
    s.now = now;
    s.wall_ms = session.wall_ms;
    s.cpu_seconds = session.cpu_seconds;
    s.bytes = link.class_bytes;
    // Taking the samples empties the link's list, so it is done only when a diagnostics sample is
    // due. Taking them on other runs would discard the round trips measured in between.
    s.rtt_samples = hooks.take_rtt_samples();
    s.quic_up = link.quic.up;
    s.quic_rtt_ms = link.quic.rtt_ms;
    s.down_loss_pm = link.quic.down_loss_pm;
    s.up_loss_pm = link.quic.up_loss_pm;
    s.room_loss_pm = link.quic.room_loss_pm;
    s.own_loss_pm = link.quic.own_loss_pm;
    s.nack_tx = link.quic.nack_tx;
    s.nack_rx = link.quic.nack_rx;
    s.resent = link.quic.resent;
    s.key_tx = link.quic.key_tx;
    s.fallbacks = link.quic.fallbacks;
    s.voice_loss_percent = sender_loss_percent;
    s.sharing = room.sharing;
    s.cap_w = session.cap_w;
    s.cap_h = session.cap_h;
    s.send_w = session.sent_w;
    s.send_h = session.sent_h;
    s.last_scale = session.last_scale;
    s.fps_plan = rc.fps_plan;
    s.fps_sent = q.video_fps_sent;
    s.rate = rc.rate;
    s.encoder = hooks.scrub_encoder_name(session.encoder_name);
    s.encoder_raw = session.encoder_name;
    s.enc_ms_sum = session.enc_ms_sum;
    s.enc_ms_max = session.enc_ms_max;
    s.enc_count = session.enc_count;
    s.mode_word = q.mode;
    s.rc_state = rc.rc_state;
    s.congested_events = rc.congested_events;
    s.frames_skipped = session.frames_skipped;
    s.bpp_plan = rc.bpp_plan;
    s.pace_bps = st.video_pace_bps;
    s.parity_on = st.parity_on;
    s.parity_extra = st.parity_extra;
    s.loss_estimate = st.loss_estimate;
    s.parity_pieces = st.parity_pieces;
    s.viewing = room.screen_on && !room.i_am_host;
    s.click_samples = room.click_samples;
    s.click_count = room.click_count;
    s.rx_frames = room.rx_frames;
    s.view_stats = session.view_stats;
    s.screen_w = room.screen_w;
    s.screen_h = room.screen_h;
    s.parity_seen_recently = t.parity_seen_recently;
    s.frames_fec = room.frames_restored;
    s.frames_nack = room.frames_resent;
    s.frames_dropped = room.frames_lost;
    s.voice_rows = session.voice_rows;
    s.daw = session.daw;
    sample = diag_sample_build(st.diag, s);
    out.sampled = true;
  }
  // Called on every run, because events must be recorded even when no sample was built.
  hooks.record_diagnostics(events, std::move(sample));

  const LinkVerdict verdict = link_verdict(t);
  q.words = verdict.words;
  q.level = verdict.level;
  return out;
}

}  // namespace hv::session
