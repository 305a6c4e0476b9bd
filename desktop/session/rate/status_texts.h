// The texts the interface shows about a session's connection and media: the
// link verdict, the stream and latency rows, the DAW hint and the label of
// the DAW audio being played. Pure functions of the figures the status
// report gathered; rebuilt at every report.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "desktop/session/rate/src/click_percentiles.h"
#include "desktop/session/rate/voice_stats.h"

namespace hv::session {

using StatusRow = std::pair<std::string, std::string>;  // (label, text)

// What the texts read of the DAW link's status; `present` is false when the
// session has no DAW link (every other field then keeps its default).
struct DawFigures {
  bool present = false;
  bool welcomed = false;
  uint32_t host_peer = 0;
  int64_t host_uid = 0;
  std::string host_name;
  std::string codec_label;
  bool daw_audio_copy = false;
  float daw_volume_copy = 0;
  bool plugin_fresh = false;
  double delay_ms = 0;
  std::string source;
  bool active = false;
  std::string playout_codec;
  double avg_depth_ms = 0;
  double loss = 0;  // fraction repaired
  double kbps = 0;
  int32_t target_ms = 0;
  double max_gap_ms = 0, ring_ms = 0, device_latency_ms = 0, total_delay_ms = 0;
  uint64_t underruns = 0, late = 0, blocks_concealed = 0, catch_ups = 0;
};

struct StatusTextInputs {
  std::string status = "connecting";  // "connecting", "live", "reconnecting" or "stopped"
  std::string stop_reason;
  bool i_am_host = false;
  bool sharing = false;
  bool screen_on = false;
  bool low_delay = false;
  int64_t own_uid = 0;        // uid of the own peer entry
  int64_t room_host_uid = 0;  // uid of the host's peer entry
  std::string host_name;      // the room's host name
  uint64_t rtt_ms = 0;        // the relay's last round trip
  bool quic_up = false;
  std::optional<uint32_t> down_loss_pm, up_loss_pm;  // known QUIC losses
  uint32_t rate = 0;
  float fps_plan = 0;
  std::string rc_state = "good";
  bool parity_on = false;
  double parity_extra = 0, loss_estimate = 0;
  uint64_t parity_pieces = 0;
  uint64_t rx_frames = 0;
  double av_offset_ms = 0;
  uint64_t frames_restored = 0, frames_resent = 0, frames_lost = 0;
  bool parity_seen_recently = false;  // a parity piece arrived less than 3 s ago
  uint64_t best_transit_us = 0;
  ClickPercentiles clicks;  // over the newest 20 samples
  size_t num_cameras = 0;
  uint64_t voice_out_queue_ms = 0;
  std::vector<VoiceStatsRow> voice_rows;
  DawFigures daw;
};

struct LinkVerdict {
  std::string words;
  std::string level;  // "good", "ok", "poor" or "down"
  bool operator==(const LinkVerdict&) const = default;
};

// The hint under the DAW audio; empty unless the DAW link was welcomed.
std::string daw_note_text(const StatusTextInputs& in);
// The first stream row's text.
std::string daw_row_text(const StatusTextInputs& in);
// The label of the DAW audio being played; empty when nobody sends it.
std::string playing_text(const DawFigures& daw);
std::vector<StatusRow> stream_rows(const StatusTextInputs& in);
std::vector<StatusRow> stage_rows(const StatusTextInputs& in);
// "latency: label: text | label: text ...".
std::string latency_log_line(const std::vector<StatusRow>& stages);
LinkVerdict link_verdict(const StatusTextInputs& in);

}  // namespace hv::session
