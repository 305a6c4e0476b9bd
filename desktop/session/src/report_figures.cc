// The status report's figures of the voice path, the DAW link, the sound
// share, the room sound and the media receive. (The screen sender's and the
// encoder's live with the encoder loop.)
#include "desktop/session/src/report_figures.h"

#include <algorithm>

#include "desktop/session/media_receive.h"
#include "desktop/session/src/session_impl.h"

namespace hv::session {

std::vector<VoiceStatsRow> report_voice_rows(Session& s) {
  VoiceReceiveState& rx = *s.audio->voice_rx;
  MutexLock lock(rx.mu);
  return voice_stats_rows(rx.table);
}

// A relaxed atomic read without a lock: the report needs a recent figure, not one ordered with
// other voice state.
uint64_t report_voice_out_queue_ms(Session& s) { return s.voice.out_queue_ms.load(std::memory_order_relaxed); }

DawFigures report_daw_figures(Session& s) {
  std::shared_ptr<audio::DawLink> daw;
  {
    MutexLock lock(s.voice.daw_mu);
    // Only the pointer is copied under daw_mu. The copy keeps the link alive during snapshot(),
    // which then runs without that lock, even if the session drops its own pointer meanwhile.
    daw = s.voice.daw;
  }
  DawFigures f;
  if (!daw) return f;
  const audio::DawLinkStatus d = daw->snapshot();
  f.present = true;
  f.welcomed = d.welcomed;
  f.host_peer = d.host_peer;
  f.host_uid = d.host_uid;
  f.host_name = d.host_name;
  f.codec_label = d.codec_label;
  f.daw_audio_copy = d.daw_audio_copy;
  f.daw_volume_copy = d.daw_volume_copy;
  f.plugin_fresh = d.plugin_fresh;
  f.delay_ms = d.delay_ms;
  f.source = d.source;
  f.active = d.active;
  f.playout_codec = d.playout_codec;
  f.avg_depth_ms = d.avg_depth_ms;
  f.loss = d.loss;
  f.kbps = d.kbps;
  f.target_ms = static_cast<int32_t>(d.target_ms);
  f.max_gap_ms = d.max_gap_ms;
  f.ring_ms = d.ring_ms;
  f.device_latency_ms = d.device_latency_ms;
  f.total_delay_ms = d.total_delay_ms;
  f.underruns = d.underruns;
  f.late = d.late;
  f.blocks_concealed = d.blocks_concealed;
  f.catch_ups = d.catch_ups;
  return f;
}

// None until the interface has given statistics. The last field is an age, `now` minus the time
// they were taken, so the reader can tell stale figures.
std::optional<ViewStatsCopy> report_view_stats(Session& s, Clock::TimePoint now) {
  const std::optional<ViewStatsAt> v = session_view_stats(s);
  if (!v) return std::nullopt;
  return ViewStatsCopy{v->stats.fps_decoded, v->stats.decode_ms, v->stats.fps_rendered, v->stats.w, v->stats.h,
                       now - v->at};
}

void report_receive_read(const RoomState& room, ReportRoom& out) {
  const MediaReceiveState& rx = room.recv;
  const records::ReassemblerCounters& counters = room.media_reassembly.counters();
  out.rx_frames = rx.pictures_completed;
  out.rx_late_max_ms = rx.max_lateness_ms;
  // Counted since the previous report; a count that went back starts again.
  const uint64_t before = room.report_room.lost_reported;
  // With 9 already reported and a counter of 12 this gives 3. If the counter is now 2, subtracting
  // would wrap, so the whole 2 is taken as new.
  out.rx_lost = counters.lost >= before ? counters.lost - before : counters.lost;
  out.frames_restored = counters.repaired;
  out.frames_resent = counters.after_nack;
  out.frames_lost = counters.lost;
  out.camera_seen = rx.camera_seen;
  out.av_offset_samples = rx.av_offsets_ms;
  out.click_samples.clear();
  for (const ClickToPicture& c : rx.c2p_samples) out.click_samples.push_back({c.click_ms, c.host_ms});
  out.click_count = rx.c2p_count;
  out.parity_seen_at = room.report_room.parity_seen_at;
  out.best_transit_us = room.report_room.best_transit_us;
  // Lowers the best transit to the smallest delay in the window, in microseconds: 12.5 ms becomes
  // 12500. Negative delays count as 0.
  for (const ArrivalSample& a : rx.arrival_window) {
    const double us = std::max(a.delay_ms, 0.0) * 1000.0;
    // Converting a double beyond the 64-bit range is undefined, so values from 1.8e19, just under
    // 2^64, become UINT64_MAX and cannot win the minimum.
    out.best_transit_us = std::min(out.best_transit_us, us < 1.8e19 ? static_cast<uint64_t>(us) : UINT64_MAX);
  }
}

// Writes back only what the report may change. parity_seen_at is left out because the media
// receive owns it, and the reassembler's counters are never reset here; only the mark they are
// compared with moves.
void report_receive_write(RoomState& room, const ReportRoom& in) {
  MediaReceiveState& rx = room.recv;
  rx.max_lateness_ms = in.rx_late_max_ms;
  // The report resets the lost count only when it reported it.
  if (in.rx_lost == 0) room.report_room.lost_reported = room.media_reassembly.counters().lost;
  rx.camera_seen = in.camera_seen;
  room.report_room.best_transit_us = in.best_transit_us;
}

int32_t report_voice_adapt_loss(Session& s, std::optional<uint32_t> loss_percent) {
  VoiceSendState& tx = *s.audio->voice_tx;
  MutexLock lock(tx.mu);
  // Without a sender there is nothing to tune, and 0 is returned as the loss percent.
  if (!tx.sender) return 0;
  audio::voice_sender_adapt_loss(*tx.sender, loss_percent);
  return tx.sender->loss_percent;
}

void report_voice_delay_hints(Session& s, uint32_t host, std::optional<double> hint) {
  VoiceReceiveState& rx = *s.audio->voice_rx;
  MutexLock lock(rx.mu);
  // Every receiver is written, not just the host's, so a former host loses its hint on the next
  // call.
  for (auto& [peer, receiver] : rx.table.receivers) receiver->delay_hint = peer == host ? hint : std::nullopt;
}

std::optional<MySound> report_my_sound(Session& s) {
  std::shared_ptr<SoundShare> share;
  {
    MutexLock lock(s.sound_share_mu);
    // As with the DAW link, the copied pointer keeps the share alive while tempo() runs outside
    // the lock.
    share = s.sound_share;
  }
  if (!share) return std::nullopt;
  MySound m;
  m.active = true;
  // Our own share gives no confidence figure here, so that field is 0; report_room_sounds fills it
  // from detection.
  if (const auto tempo = share->tempo()) m.tempo = SoundTempo{tempo->bpm, 0, tempo->since_beat_ms};
  return m;
}

std::vector<RoomSound> report_room_sounds(Session& s) {
  audio::RoomSound& state = *s.audio->room_sound;
  std::vector<RoomSound> rows;
  MutexLock lock(state.mu);
  for (const auto& [peer, r] : state.receivers) {
    // A receiver can exist before its sound was announced; such entries are not shown.
    if (!r.announced) continue;
    RoomSound row;
    row.peer = peer;
    row.name = r.name;
    row.label = r.label;
    row.volume = r.setting.gain;
    row.muted = r.setting.muted;
    row.level = r.level;
    row.playing = r.playing;
    // The tempo stays unset until one was detected, so that readers do not take a leftover value
    // for a real one.
    if (r.tempo_detected) row.tempo = SoundTempo{r.tempo.bpm, r.tempo.confidence, r.tempo.since_beat_ms};
    rows.push_back(std::move(row));
  }
  return rows;
}

VoiceTotals report_voice_totals(Session& s) {
  VoiceReceiveState& rx = *s.audio->voice_rx;
  MutexLock lock(rx.mu);
  VoiceTotals t;
  for (const auto& [peer, r] : rx.table.receivers) {
    t.received += r->decoded;
    // Frames rebuilt from error correction count as missing too, since their own packet did not
    // arrive: 95 decoded, 3 rebuilt and 2 concealed give 95 received and 5 missing.
    t.missing += r->fec_filled + r->concealed;
  }
  return t;
}

}  // namespace hv::session
