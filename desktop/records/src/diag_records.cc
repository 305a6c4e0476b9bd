/*
 * Turns the diagnostic structs into JSON object values for a caller to embed or print.
 * diag_sample_serialize is the outer record and calls the path, video and audio serializers for
 * those parts that are present. Absent data takes one of two forms: some keys stay with the value
 * null, others are left out, and a reader of the output has to handle both. The functions share no
 * state and leave their input unchanged.
 */
#include "desktop/records/diag_records.h"

#include <cmath>

#include <nlohmann/json.hpp>

namespace hv::records {
namespace {

using nlohmann::json;

// JSON has no NaN or infinity, so a value such as an average that came out as 0/0 is stored as
// null and its key stays.
json number(double v) { return std::isfinite(v) ? json(v) : json(nullptr); }

// Keeps the key in the object when there is no value, unlike the optional members further down
// that are skipped. An optional holding 0 gives 0, so a measured zero stays distinct from an
// unknown one.
template <class T>
json or_null(const std::optional<T>& v) {
  return v ? json(*v) : json(nullptr);
}

}  // namespace

json path_stats_serialize(const PathStats& s) {
  // Starting from an explicit object matters where members are conditional, since a default json
  // value is null. nlohmann's default object sorts its keys, so the order of the assignments does
  // not affect the text.
  json o = json::object();
  o["rtt_ms"] = s.rtt_ms;
  o["down_loss_pm"] = or_null(s.down_loss_pm);
  o["up_loss_pm"] = or_null(s.up_loss_pm);
  o["room_loss_pm"] = or_null(s.room_loss_pm);
  o["own_loss_pm"] = or_null(s.own_loss_pm);
  o["fec_perc"] = s.fec_perc;
  o["nack_tx"] = s.nack_tx;
  o["nack_rx"] = s.nack_rx;
  o["resent"] = s.resent;
  o["key_tx"] = s.key_tx;
  o["fallbacks"] = s.fallbacks;
  return o;
}

json video_send_stats_serialize(const VideoSendStats& s) {
  json o = json::object();
  o["cap_w"] = s.cap_w;
  o["cap_h"] = s.cap_h;
  o["send_w"] = s.send_w;
  o["send_h"] = s.send_h;
  o["scale"] = s.scale;
  o["fps_plan"] = number(s.fps_plan);
  o["fps_sent"] = number(s.fps_sent);
  o["video_kbps_target"] = s.video_kbps_target;
  o["encoder"] = s.encoder;
  o["encoder_hw"] = s.encoder_hw;
  o["enc_ms_avg"] = number(s.enc_ms_avg);
  o["enc_ms_max"] = number(s.enc_ms_max);
  o["mode"] = s.mode;
  o["rc_state"] = s.rc_state;
  o["congested_events"] = s.congested_events;
  o["frames_skipped"] = s.frames_skipped;
  o["bpp_plan"] = number(s.bpp_plan);
  o["pace_kbps"] = s.pace_kbps;
  // An empty list is left out altogether, not written as [].
  if (!s.rate_changes.empty()) o["rate_changes"] = s.rate_changes;
  o["fec_on"] = s.fec_on;
  o["fec_perc"] = number(s.fec_perc);
  o["fec_parity_sent"] = s.fec_parity_sent;
  o["fec_loss_pm"] = s.fec_loss_pm;
  return o;
}

json video_recv_stats_serialize(const VideoRecvStats& s) {
  json o = json::object();
  o["rx_w"] = s.rx_w;
  o["rx_h"] = s.rx_h;
  o["fps_received"] = number(s.fps_received);
  o["fps_decoded"] = number(s.fps_decoded);
  o["decode_ms"] = number(s.decode_ms);
  o["late_ms"] = s.late_ms;
  o["frames_lost"] = s.frames_lost;
  o["fps_rendered"] = number(s.fps_rendered);
  o["fec_active"] = s.fec_active;
  o["frames_fec"] = s.frames_fec;
  o["frames_nack"] = s.frames_nack;
  o["frames_dropped"] = s.frames_dropped;
  // Two separate cases: without a value the key is missing, while a value that is not finite gives
  // the key with null.
  if (s.c2p_ms_p50) o["c2p_ms_p50"] = number(*s.c2p_ms_p50);
  if (s.c2p_ms_p90) o["c2p_ms_p90"] = number(*s.c2p_ms_p90);
  if (s.c2p_host_ms_p50) o["c2p_host_ms_p50"] = number(*s.c2p_host_ms_p50);
  // A count of zero is omitted, so a missing c2p_n means 0.
  if (s.c2p_n != 0) o["c2p_n"] = s.c2p_n;
  return o;
}

json audio_jb_stats_serialize(const AudioJbStats& s) {
  // A braced list of pairs that each begin with a string becomes an object in nlohmann, not an
  // array.
  return json{{"jb_ms", s.jb_ms}, {"underruns", s.underruns}, {"late", s.late}, {"plc", s.plc}};
}

json diag_sample_serialize(const DiagSample& s) {
  json o = json::object();
  o["t"] = s.t;
  o["rtt_min_ms"] = s.rtt_min_ms;
  o["rtt_avg_ms"] = s.rtt_avg_ms;
  o["rtt_max_ms"] = s.rtt_max_ms;
  o["jitter_ms"] = s.jitter_ms;
  o["rtt_n"] = s.rtt_n;
  o["up_video_kbps"] = s.up_video_kbps;
  o["up_audio_kbps"] = s.up_audio_kbps;
  o["up_voice_kbps"] = s.up_voice_kbps;
  o["up_control_kbps"] = s.up_control_kbps;
  o["down_video_kbps"] = s.down_video_kbps;
  o["down_audio_kbps"] = s.down_audio_kbps;
  o["down_voice_kbps"] = s.down_voice_kbps;
  o["down_control_kbps"] = s.down_control_kbps;
  o["backlog_age_ms"] = s.backlog_age_ms;
  // Tests for presence, not for zero: an optional holding 0 bytes is still written.
  if (s.kernel_queued_bytes) o["kernel_queued_bytes"] = *s.kernel_queued_bytes;
  if (!s.path.empty()) o["path"] = s.path;
  if (s.quic) o["quic"] = path_stats_serialize(*s.quic);
  if (s.host) o["host"] = video_send_stats_serialize(*s.host);
  if (s.viewer) o["viewer"] = video_recv_stats_serialize(*s.viewer);
  o["voice_jb_ms"] = s.voice_jb_ms;
  // These three counters are dropped at 0, while voice_jb_ms is written even then.
  if (s.voice_underruns != 0) o["voice_underruns"] = s.voice_underruns;
  if (s.voice_late != 0) o["voice_late"] = s.voice_late;
  if (s.voice_plc != 0) o["voice_plc"] = s.voice_plc;
  if (s.audio) o["audio"] = audio_jb_stats_serialize(*s.audio);
  o["cpu_pct"] = number(s.cpu_pct);
  return o;
}

json diag_event_serialize(const DiagEvent& e) {
  return json{{"t", e.t}, {"kind", e.kind}, {"detail", e.detail}};
}

}  // namespace hv::records
