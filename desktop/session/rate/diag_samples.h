// The diagnostics the status report feeds: the engine events of each report
// (members joining and leaving, the screen video pausing and resuming, the
// quality preset changing) and, every fourth report, one DiagSample built
// from the counters gathered since the previous sample.
//
// DiagState is part of the session's report state and is guarded by its
// lock; the caller copies the counters in and records the returned events
// with the diagnostics recorder after releasing that lock.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "desktop/records/diag_records.h"
#include "desktop/session/rate/src/click_percentiles.h"
#include "desktop/session/rate/status_texts.h"

namespace hv::session {

// Bytes per traffic class: sent control, voice, video, audio, then received.
using ClassBytes = std::array<uint64_t, 8>;

struct DiagState {
  static constexpr size_t kMaxPendingRateEvents = 16;

  explicit DiagState(Clock::TimePoint start, double start_cpu_seconds = 0)
      : status_base_at(start), status_base_cpu(start_cpu_seconds) {}

  bool welcomed = false;
  Clock::TimePoint status_base_at;
  double status_base_cpu;
  std::string last_mode;
  std::vector<uint32_t> last_peers;  // ascending
  std::vector<std::string> pending_rate_events;
  uint64_t prev_clicks = 0;
  double late_max_ms = 0;
  uint64_t lost_sum = 0;
  uint32_t backlog_max_ms = 0;
  ClassBytes prev_bytes{};
  uint64_t prev_congested = 0, prev_skipped = 0, prev_frames_rx = 0;
  uint64_t prev_voice_late = 0, prev_voice_concealed = 0, prev_voice_dropped = 0;
  uint64_t prev_daw_concealed = 0, prev_daw_underruns = 0, prev_daw_late = 0;
  uint32_t report_count = 0;
  bool was_paused = false;
};

struct DiagEventNote {
  std::string kind;
  std::string detail;
  bool operator==(const DiagEventNote&) const = default;
};

struct DiagReportInputs {
  std::string status;          // the session's status text
  std::vector<uint32_t> peers;  // peer ids of the room, any order
  bool sharing = false;
  bool paused = false;  // the rate controller's
  std::string rc_state;
  std::string mode_word;
  std::vector<std::string> rate_events;  // taken from the rate controller this report
};

// Events of this report in recording order; also files the rate events for
// the next sample and counts the report. Returns whether a sample is due now
// (every fourth report, never while "stopped").
bool diag_report_note(DiagState& st, const DiagReportInputs& in, std::vector<DiagEventNote>& events);

// The last ViewStats the interface sent, with its age.
struct ViewStatsCopy {
  double fps_decoded = 0, decode_ms = 0, fps_rendered = 0;
  uint32_t w = 0, h = 0;
  Clock::Duration age{};
};

struct DiagSampleInputs {
  Clock::TimePoint now;
  uint64_t wall_ms = 0;
  double cpu_seconds = 0;  // process kernel + user time; 0 when unreadable
  ClassBytes bytes{};
  std::vector<uint32_t> rtt_samples;  // taken out of the link
  // QUIC path
  bool quic_up = false;
  uint64_t quic_rtt_ms = 0;
  std::optional<uint32_t> down_loss_pm, up_loss_pm, room_loss_pm, own_loss_pm;
  uint64_t nack_tx = 0, nack_rx = 0, resent = 0, key_tx = 0, fallbacks = 0;
  int32_t voice_loss_percent = 0;  // the voice sender's
  // Sharer
  bool sharing = false;
  uint32_t cap_w = 0, cap_h = 0, send_w = 0, send_h = 0, last_scale = 1;
  float fps_plan = 0, fps_sent = 0;
  uint32_t rate = 0;
  std::string encoder;  // already scrubbed for the report
  std::string encoder_raw;
  double enc_ms_sum = 0, enc_ms_max = 0;
  uint32_t enc_count = 0;
  std::string mode_word, rc_state;
  uint64_t congested_events = 0, frames_skipped = 0;
  double bpp_plan = 0;
  uint64_t pace_bps = 0;
  bool parity_on = false;
  double parity_extra = 0, loss_estimate = 0;
  uint64_t parity_pieces = 0;
  // Viewer
  bool viewing = false;  // a screen share is on and the member is not the host
  std::vector<ClickSample> click_samples;  // oldest first
  uint64_t click_count = 0;                // samples ever taken
  uint64_t rx_frames = 0;
  std::optional<ViewStatsCopy> view_stats;
  uint32_t screen_w = 0, screen_h = 0;
  bool parity_seen_recently = false;
  uint64_t frames_fec = 0, frames_nack = 0, frames_dropped = 0;
  // Voice and DAW audio
  std::vector<VoiceStatsRow> voice_rows;
  DawFigures daw;
};

// Builds the sample and moves every baseline of `st` forward.
records::DiagSample diag_sample_build(DiagState& st, const DiagSampleInputs& in);

// Whether an encoder name reads as a hardware encoder.
bool encoder_is_hardware(const std::string& name);

// Kernel plus user time of this process in seconds; 0 when unreadable.
double process_cpu_seconds();

}  // namespace hv::session
