// Diagnostics records: one DiagSample per reporting period of a session and
// DiagEvents for notable happenings, written as JSON object values for the
// diagnostics upload (members in byte order of their names; optional fields
// left out as stated per field; doubles that are not finite become null).
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace hv::records {

struct PathStats {
  uint32_t rtt_ms = 0;
  // Written as null when unknown.
  std::optional<uint32_t> down_loss_pm, up_loss_pm, room_loss_pm, own_loss_pm;
  uint32_t fec_perc = 0;
  uint64_t nack_tx = 0, nack_rx = 0, resent = 0, key_tx = 0, fallbacks = 0;
};

struct VideoSendStats {
  uint32_t cap_w = 0, cap_h = 0, send_w = 0, send_h = 0, scale = 0;
  double fps_plan = 0, fps_sent = 0;
  uint32_t video_kbps_target = 0;
  std::string encoder;
  bool encoder_hw = false;
  double enc_ms_avg = 0, enc_ms_max = 0;
  std::string mode, rc_state;
  uint32_t congested_events = 0, frames_skipped = 0;
  double bpp_plan = 0;
  uint32_t pace_kbps = 0;
  std::vector<std::string> rate_changes;  // left out when empty
  bool fec_on = false;
  double fec_perc = 0;
  uint64_t fec_parity_sent = 0;
  uint32_t fec_loss_pm = 0;
};

struct VideoRecvStats {
  uint32_t rx_w = 0, rx_h = 0;
  double fps_received = 0, fps_decoded = 0, decode_ms = 0;
  uint32_t late_ms = 0, frames_lost = 0;
  double fps_rendered = 0;
  bool fec_active = false;
  uint64_t frames_fec = 0, frames_nack = 0, frames_dropped = 0;
  std::optional<double> c2p_ms_p50, c2p_ms_p90, c2p_host_ms_p50;  // left out when absent
  uint32_t c2p_n = 0;                                             // left out when 0
};

struct AudioJbStats {
  uint32_t jb_ms = 0, underruns = 0, late = 0, plc = 0;
};

struct DiagSample {
  uint64_t t = 0;
  uint32_t rtt_min_ms = 0, rtt_avg_ms = 0, rtt_max_ms = 0, jitter_ms = 0, rtt_n = 0;
  uint32_t up_video_kbps = 0, up_audio_kbps = 0, up_voice_kbps = 0, up_control_kbps = 0;
  uint32_t down_video_kbps = 0, down_audio_kbps = 0, down_voice_kbps = 0, down_control_kbps = 0;
  uint32_t backlog_age_ms = 0;
  std::optional<uint64_t> kernel_queued_bytes;  // left out when unknown
  std::string path;                             // left out when empty
  std::optional<PathStats> quic;
  std::optional<VideoSendStats> host;
  std::optional<VideoRecvStats> viewer;
  uint32_t voice_jb_ms = 0;
  uint32_t voice_underruns = 0, voice_late = 0, voice_plc = 0;  // left out when 0
  std::optional<AudioJbStats> audio;
  double cpu_pct = 0;
};

struct DiagEvent {
  uint64_t t = 0;
  std::string kind;    // at most 24 characters, cut by the recorder
  std::string detail;  // at most 120 characters, cut by the recorder
};

nlohmann::json path_stats_serialize(const PathStats& s);
nlohmann::json video_send_stats_serialize(const VideoSendStats& s);
nlohmann::json video_recv_stats_serialize(const VideoRecvStats& s);
nlohmann::json audio_jb_stats_serialize(const AudioJbStats& s);
nlohmann::json diag_sample_serialize(const DiagSample& s);
nlohmann::json diag_event_serialize(const DiagEvent& e);

}  // namespace hv::records
