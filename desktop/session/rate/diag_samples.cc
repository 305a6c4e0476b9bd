/*
 * Turns running totals into figures per interval by subtracting the baselines kept in DiagState
 * and then storing the new totals there. diag_report_note compares each report with the one before
 * it, and its result tells the caller when diag_sample_build is due. Rate events filed by the
 * first wait in DiagState until a sample built while sharing carries them off. Building a sample
 * also zeroes the collected maxima and sums, so a discarded sample takes its interval's figures
 * with it.
 */
#include "desktop/session/rate/diag_samples.h"

#include <fmt/format.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace hv::session {
namespace {

using namespace std::chrono_literals;

constexpr double kU32Max = 4294967295.0;

// Clamps before the cast, because converting a double outside the range of uint32_t is undefined.
uint32_t round_u32(double v) {
  if (!(v > 0)) return 0;  // also NaN
  return static_cast<uint32_t>(std::min(std::round(v), kU32Max));
}

double diag_tenth(double v) { return std::round(v * 10.0) / 10.0; }

// A counter that started over counts as no growth instead of wrapping to a huge number: 5 after
// 100 gives 0.
uint64_t growth(uint64_t now, uint64_t before) { return now > before ? now - before : 0; }

// Notes the ids in `to` that `from` lacks. `from` must be ascending for the binary search;
// swapping the two lists turns joins into leaves.
void peer_events(const std::vector<uint32_t>& from, const std::vector<uint32_t>& to, const char* kind,
                 std::vector<DiagEventNote>& events) {
  for (uint32_t id : to) {
    if (!std::binary_search(from.begin(), from.end(), id)) events.push_back({kind, fmt::format("peer {}", id)});
  }
}

}  // namespace

bool diag_report_note(DiagState& st, const DiagReportInputs& in, std::vector<DiagEventNote>& events) {
  std::vector<uint32_t> peers = in.peers;
  std::sort(peers.begin(), peers.end());
  if (in.status == "live" && st.welcomed) {
    peer_events(st.last_peers, peers, "peer_join", events);
    peer_events(peers, st.last_peers, "peer_leave", events);
  }
  // Stored even when no events were allowed, so members who came or went in that time are not
  // announced later.
  st.last_peers = std::move(peers);

  if (in.sharing && in.paused != st.was_paused) {
    events.push_back({in.paused ? "video_paused" : "video_resumed", in.rc_state});
  }
  // Counts as not paused while nothing is shared: ending a paused share gives no "video_resumed",
  // and a new share that begins paused gives "video_paused".
  st.was_paused = in.sharing && in.paused;

  // The first report has no earlier mode to compare with, so it only stores one.
  if (!st.last_mode.empty() && st.last_mode != in.mode_word) {
    events.push_back({"quality_mode", fmt::format("{} -> {}", st.last_mode, in.mode_word)});
  }
  st.last_mode = in.mode_word;

  for (const std::string& e : in.rate_events) {
    // When full, the oldest events stay and new ones are dropped. The bound matters because
    // samples built without a share do not empty the list.
    if (st.pending_rate_events.size() >= DiagState::kMaxPendingRateEvents) break;
    st.pending_rate_events.push_back(e);
  }

  st.report_count += 1;
  return st.report_count % 4 == 0 && in.status != "stopped";
}

records::DiagSample diag_sample_build(DiagState& st, const DiagSampleInputs& in) {
  records::DiagSample s;
  const auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(in.now - st.status_base_at);
  // The floor of half a second prevents division by zero and inflated rates when two samples fall
  // close together: 10,000 bytes after 0.1 s read as 160 kbps, not 800.
  const double elapsed = std::max(double(since.count()) / 1e9, 0.5);
  st.status_base_at = in.now;

  // Round trips.
  const auto& rtt = in.rtt_samples;
  if (!rtt.empty()) {
    uint64_t sum = 0, diffs = 0;
    s.rtt_min_ms = *std::min_element(rtt.begin(), rtt.end());
    s.rtt_max_ms = *std::max_element(rtt.begin(), rtt.end());
    for (size_t i = 0; i < rtt.size(); ++i) {
      sum += rtt[i];
      // Jitter is the mean step between neighbouring round trips, so their order matters: 20, 30,
      // 25 give (10 + 5) / 2 = 7 ms. The values are unsigned, hence the smaller is always
      // subtracted from the larger.
      if (i > 0) diffs += rtt[i] > rtt[i - 1] ? rtt[i] - rtt[i - 1] : rtt[i - 1] - rtt[i];
    }
    s.rtt_avg_ms = static_cast<uint32_t>(sum / rtt.size());
    s.jitter_ms = rtt.size() > 1 ? static_cast<uint32_t>(diffs / (rtt.size() - 1)) : 0;
    s.rtt_n = static_cast<uint32_t>(std::min<size_t>(rtt.size(), UINT32_MAX));
  }

  // Relative to one core, so 3 CPU seconds within 2 s read as 150. An unreadable time arrives as 0
  // and would give a negative share without the lower bound.
  s.cpu_pct = diag_tenth(std::max(0.0, (in.cpu_seconds - st.status_base_cpu) / elapsed * 100.0));
  st.status_base_cpu = in.cpu_seconds;
  s.t = in.wall_ms;

  std::array<uint32_t, 8> kbps{};
  for (size_t i = 0; i < kbps.size(); ++i) {
    // Bytes to kilobits per second: 250,000 bytes in 2 s give 1000.
    kbps[i] = round_u32(double(growth(in.bytes[i], st.prev_bytes[i])) * 8.0 / 1000.0 / elapsed);
  }
  st.prev_bytes = in.bytes;
  s.up_control_kbps = kbps[0];
  s.up_voice_kbps = kbps[1];
  s.up_video_kbps = kbps[2];
  s.up_audio_kbps = kbps[3];
  s.down_control_kbps = kbps[4];
  s.down_voice_kbps = kbps[5];
  s.down_video_kbps = kbps[6];
  s.down_audio_kbps = kbps[7];
  if (in.daw.active) {
    // Added as doubles so that the sum is capped at the limit instead of wrapping.
    s.down_audio_kbps = static_cast<uint32_t>(std::min(double(s.down_audio_kbps) + round_u32(in.daw.kbps), kU32Max));
  }

  s.backlog_age_ms = st.backlog_max_ms;
  st.backlog_max_ms = 0;

  s.path = in.quic_up ? "quic" : "ws";
  if (in.quic_up) {
    records::PathStats q;
    q.rtt_ms = static_cast<uint32_t>(std::min<uint64_t>(in.quic_rtt_ms, UINT32_MAX));
    q.down_loss_pm = in.down_loss_pm;
    q.up_loss_pm = in.up_loss_pm;
    q.room_loss_pm = in.room_loss_pm;
    q.own_loss_pm = in.own_loss_pm;
    q.fec_perc = static_cast<uint32_t>(std::max(in.voice_loss_percent, 0));
    q.nack_tx = in.nack_tx;
    q.nack_rx = in.nack_rx;
    q.resent = in.resent;
    q.key_tx = in.key_tx;
    q.fallbacks = in.fallbacks;
    s.quic = q;
  }

  if (in.sharing) {
    records::VideoSendStats h;
    h.cap_w = in.cap_w;
    h.cap_h = in.cap_h;
    h.send_w = in.send_w;
    h.send_h = in.send_h;
    h.scale = in.last_scale;
    h.fps_plan = diag_tenth(in.fps_plan);
    h.fps_sent = in.fps_sent;
    h.video_kbps_target = in.rate / 1000;
    h.encoder = in.encoder;
    h.encoder_hw = encoder_is_hardware(in.encoder_raw);
    h.enc_ms_avg = in.enc_count > 0 ? diag_tenth(in.enc_ms_sum / in.enc_count) : 0;
    h.enc_ms_max = diag_tenth(in.enc_ms_max);
    h.mode = in.mode_word;
    h.rc_state = in.rc_state;
    h.congested_events = static_cast<uint32_t>(growth(in.congested_events, st.prev_congested));
    h.frames_skipped = static_cast<uint32_t>(growth(in.frames_skipped, st.prev_skipped));
    h.bpp_plan = std::round(in.bpp_plan * 1000.0) / 1000.0;
    h.pace_kbps = static_cast<uint32_t>(std::min<uint64_t>(in.pace_bps / 1000, UINT32_MAX));
    h.rate_changes = std::move(st.pending_rate_events);
    // A moved-from vector has unspecified contents; clearing it makes sure the next sample starts
    // empty.
    st.pending_rate_events.clear();
    h.fec_on = in.parity_on;
    h.fec_perc = diag_tenth(in.parity_extra * 100.0);
    h.fec_parity_sent = in.parity_pieces;
    h.fec_loss_pm = round_u32(in.loss_estimate * 1000.0);
    st.prev_congested = in.congested_events;
    st.prev_skipped = in.frames_skipped;
    s.host = std::move(h);
  }

  if (in.viewing) {
    records::VideoRecvStats v;
    const uint64_t new_clicks = growth(in.click_count, st.prev_clicks);
    // Only clicks since the last viewing sample count, limited to those still held: a total of 50
    // after 20 with 16 samples held gives 16.
    const size_t k = static_cast<size_t>(std::min<uint64_t>(in.click_samples.size(), new_clicks));
    const ClickPercentiles clicks = click_percentiles(in.click_samples, k);
    v.c2p_ms_p50 = clicks.p50_ms;
    v.c2p_ms_p90 = clicks.p90_ms;
    v.c2p_host_ms_p50 = clicks.host_p50_ms;
    v.c2p_n = clicks.count;
    st.prev_clicks = in.click_count;
    v.fps_received = diag_tenth(double(growth(in.rx_frames, st.prev_frames_rx)) / elapsed);
    // Older interface figures are ignored: the decode and render values keep their defaults and
    // the size falls back to the screen's, as it also does for a reported size of 0.
    const bool fresh = in.view_stats && in.view_stats->age < 5s;
    if (fresh) {
      v.fps_decoded = in.view_stats->fps_decoded;
      v.decode_ms = in.view_stats->decode_ms;
      v.fps_rendered = in.view_stats->fps_rendered;
    }
    v.rx_w = fresh && in.view_stats->w != 0 ? in.view_stats->w : in.screen_w;
    v.rx_h = fresh && in.view_stats->h != 0 ? in.view_stats->h : in.screen_h;
    v.late_ms = round_u32(st.late_max_ms);
    v.frames_lost = static_cast<uint32_t>(st.lost_sum);
    v.fec_active = in.parity_seen_recently;
    v.frames_fec = in.frames_fec;
    v.frames_nack = in.frames_nack;
    v.frames_dropped = in.frames_dropped;
    s.viewer = std::move(v);
  }
  // Moved forward even when not viewing, so the first sample after viewing starts does not include
  // earlier frames, lateness or losses.
  st.prev_frames_rx = in.rx_frames;
  st.late_max_ms = 0;
  st.lost_sum = 0;

  uint64_t late = 0, dropped = 0, concealed = 0;
  double buffered = 0;
  // Counters are summed over all rows, while the buffer figure is that of the fullest row. When a
  // row disappears a sum can shrink, for example from 40 to 10, and growth() then yields 0.
  for (const VoiceStatsRow& r : in.voice_rows) {
    late += r.late;
    dropped += r.dropped;
    concealed += r.concealed;
    buffered = std::max(buffered, r.buffered_ms);
  }
  s.voice_jb_ms = round_u32(buffered);
  s.voice_underruns = 0;
  s.voice_late = static_cast<uint32_t>(growth(late, st.prev_voice_late) + growth(dropped, st.prev_voice_dropped));
  s.voice_plc = static_cast<uint32_t>(growth(concealed, st.prev_voice_concealed));
  st.prev_voice_late = late;
  st.prev_voice_dropped = dropped;
  st.prev_voice_concealed = concealed;

  if (in.daw.active) {
    records::AudioJbStats a;
    a.jb_ms = round_u32(in.daw.avg_depth_ms);
    a.underruns = static_cast<uint32_t>(growth(in.daw.underruns, st.prev_daw_underruns));
    a.late = static_cast<uint32_t>(growth(in.daw.late, st.prev_daw_late));
    a.plc = static_cast<uint32_t>(growth(in.daw.blocks_concealed, st.prev_daw_concealed));
    st.prev_daw_underruns = in.daw.underruns;
    st.prev_daw_late = in.daw.late;
    st.prev_daw_concealed = in.daw.blocks_concealed;
    s.audio = a;
  }
  return s;
}

// Only "hardware" matches in any letter case; the other names must appear exactly as written. The
// lowering covers ASCII alone and so does not depend on the locale.
bool encoder_is_hardware(const std::string& name) {
  std::string lower = name;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : char(c); });
  return lower.find("hardware") != std::string::npos || name.find("VideoToolbox") != std::string::npos ||
         name.find("Media Foundation") != std::string::npos || name.find("MFT") != std::string::npos;
}

double process_cpu_seconds() {
  rusage usage{};
  if (getrusage(RUSAGE_SELF, &usage) != 0) return 0;
  const auto seconds = [](const timeval& tv) { return double(tv.tv_sec) + double(tv.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

}  // namespace hv::session
