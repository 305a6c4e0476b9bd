// One run of the session's 500 ms status report over the figures the
// session copies in: measures the link, sends the viewer's "rx_stats",
// makes the sharer's decisions (refinement and parity switches, loss
// estimate, width cap, crop, rate step, pacing), tunes the voice encoder's
// loss protection, sets the host's voice delay hint, prunes the room's timed
// entries, builds the status texts and feeds the diagnostics.
//
// The session calls status_report_run from its tick task with the room
// state's lock held (ReportRoom is that state's engine part) and the
// controller's lock taken around the call; the hooks reach what lives behind
// other locks. Never blocks; sends only queue.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "desktop/records/diag_records.h"
#include "desktop/session/rate/diag_samples.h"
#include "desktop/session/rate/link_quality_view.h"
#include "desktop/session/rate/rate_controller.h"
#include "desktop/session/rate/status_report.h"
#include "desktop/session/rate/status_texts.h"

namespace hv::session {

struct ReportPeer {
  uint32_t peer = 0;
  int64_t uid = 0;
  bool me = false;
};

// The room state's fields the report reads, prunes and resets.
struct ReportRoom {
  std::string status = "connecting";
  std::string stop_reason;
  uint32_t host = 0;
  std::string host_name;
  bool i_am_host = false, screen_on = false, sharing = false, my_camera = false, low_delay = false;
  uint32_t me = 0;
  uint32_t screen_w = 0, screen_h = 0;
  uint32_t control_holder = 0;
  uint32_t watchers = 0;
  std::vector<ReportPeer> peers;
  std::vector<uint32_t> cameras;    // written
  std::vector<uint32_t> host_asks;  // peers asking to host
  bool host_asked = false;

  ViewNeedFigures view_need;
  std::map<uint32_t, RxReport> viewer_reports;  // emptied by every report
  // Each viewer's view: a region, or none for the whole picture.
  std::map<uint32_t, std::pair<Clock::TimePoint, std::optional<ViewArea>>> view_regions;
  std::map<uint32_t, Clock::TimePoint> refine_viewers, parity_viewers;
  std::optional<Crop> crop;
  uint64_t send_width_cap = 0;
  std::optional<uint64_t> rtt_low_ms;
  uint64_t rx_frames = 0, rx_lost = 0;
  double rx_late_max_ms = 0;
  std::map<uint32_t, Clock::TimePoint> camera_seen, host_ask_times;
  std::optional<Clock::TimePoint> host_ask_started;
  std::vector<double> av_offset_samples;
  bool keyframe_wanted = false;
  uint32_t fixed_delay_ms = 0;
  uint32_t latency_log_count = 0;
  uint64_t frames_restored = 0, frames_resent = 0, frames_lost = 0;
  std::optional<Clock::TimePoint> parity_seen_at;
  uint64_t best_transit_us = UINT64_MAX;
  std::vector<ClickSample> click_samples;  // oldest first
  uint64_t click_count = 0;
};

// What the relay link and its QUIC path show at this report.
struct ReportLink {
  uint64_t up_total = 0, down_total = 0;
  ClassBytes class_bytes{};
  uint64_t last_rtt_ms = 0;
  uint64_t reconnects = 0;
  bool video_flushed = false;  // exchanged back to false by the caller
  std::optional<double> video_lateness_ms;
  Clock::Duration backlog_age{};
  QuicFigures quic;
};

// The session's own figures at this report.
struct ReportSession {
  bool fec_on = false;
  bool refine_switch = true;  // HV_REFINE
  bool translator_attached = false;
  bool recorder_tap = false;
  uint32_t cap_w = 0, cap_h = 0, sent_w = 0, sent_h = 0, last_scale = 1;
  uint64_t pictures_sent = 0, pictures_sharpened = 0, frames_skipped = 0;
  std::string encoder_name;
  double enc_ms_sum = 0, enc_ms_max = 0;
  uint32_t enc_count = 0;
  uint64_t voice_out_queue_ms = 0;
  std::vector<VoiceStatsRow> voice_rows;
  DawFigures daw;
  bool daw_has_delay = false;
  std::optional<ViewStatsCopy> view_stats;
  double cpu_seconds = 0;
  uint64_t wall_ms = 0;
};

// What the report reaches behind other locks, and where it sends.
class StatusReportHooks {
 public:
  virtual ~StatusReportHooks() = default;
  // Expires the own remote-control request; true when it lapsed now.
  virtual bool control_request_tick(Clock::TimePoint now) = 0;
  virtual void send_control(std::string text) = 0;
  // `views`: one per viewer, none for a viewer of the whole picture.
  virtual std::optional<Crop> view_crop_region(uint64_t w, uint64_t h, const std::vector<std::optional<ViewArea>>& views,
                                               const std::optional<Crop>& current) = 0;
  // Sets the voice encoder's loss protection; returns the sender's loss percent after it.
  virtual int32_t adapt_voice_loss(std::optional<uint32_t> loss_percent) = 0;
  virtual void set_voice_delay_hints(uint32_t host, std::optional<double> hint) = 0;
  // Takes the link's round-trip samples, leaving the list empty.
  virtual std::vector<uint32_t> take_rtt_samples() = 0;
  // The encoder name made safe for the diagnostics upload.
  virtual std::string scrub_encoder_name(const std::string& name) = 0;
  // Records the events and, every fourth report, the sample.
  virtual void record_diagnostics(const std::vector<DiagEventNote>& events,
                                  std::optional<records::DiagSample> sample) = 0;
  virtual void log_info(std::string line) = 0;
};

// The report's state between calls.
struct StatusReportState {
  explicit StatusReportState(Clock::TimePoint start, double cpu_seconds = 0) : diag(start, cpu_seconds) {}
  uint64_t prev_up_bytes = 0, prev_down_bytes = 0;
  uint64_t prev_video_bytes = 0, prev_pictures = 0;  // for app_limited
  uint64_t prev_pictures_fps = 0;                    // for the sent picture rate
  double loss_estimate = 0;
  std::optional<Clock::TimePoint> loss_updated_at;
  double late_pressure = 0;
  double parity_extra = 0;    // written by the screen encoder
  uint64_t parity_pieces = 0;  // written by the screen encoder
  bool refine_on = false, parity_on = false;
  // The parity switch as last logged in this share; none while not sharing.
  std::optional<bool> parity_logged;
  uint64_t video_pace_bps = 0;
  DiagState diag;
};

struct StatusReportResult {
  LinkQuality quality;
  std::string daw_note;
  std::string playing;
  // A diagnostics sample was made: the caller resets the encoder-time statistics.
  bool sampled = false;
};

StatusReportResult status_report_run(StatusReportState& st, ReportRoom& room, RateController& rc,
                                     const ReportLink& link, const ReportSession& session,
                                     StatusReportHooks& hooks, Clock::TimePoint now);

}  // namespace hv::session
