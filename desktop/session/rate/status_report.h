// The steps of the session's 500 ms status report that turn measurements
// into decisions: the byte rates, the viewer's "rx_stats" message, the
// sharer's refinement and parity switches, loss estimate, lateness pressure,
// send width cap and estimated send size, the video pacing rate, the Opus
// loss setting, the QUIC path texts and the host's voice delay hint.
//
// Each step is a function of plain figures that the session copies out of
// its relay link, QUIC path and room state; nothing here locks, blocks or
// sends. status_report_decide runs the sharer's steps in order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "desktop/session/rate/rate_controller.h"
#include "desktop/video/view_crop_region.h"

namespace hv::session {

// A part of the shared picture, as fractions 0..1.
struct ViewArea {
  double x = 0, y = 0, w = 0, h = 0;
  bool operator==(const ViewArea&) const = default;
};

// What part of the shared picture the member's own view shows, and at what size.
struct ViewNeedFigures {
  uint32_t w = 0, h = 0;
  std::optional<ViewArea> region;
};

// The crop of the shared picture in pixels.
using Crop = video::Crop;

// One viewer's last "rx_stats" values, as the room state keeps them.
struct RxReport {
  double late_ms = 0;
  double lost = 0;
  double kbps = 0;
  double need_w = 0;
};

// The QUIC path figures, copied out of the link's path state.
struct QuicFigures {
  bool up = false;
  uint64_t rtt_ms = 0;
  std::optional<uint32_t> down_loss_pm, up_loss_pm, room_loss_pm, own_loss_pm;  // none when unknown
  uint64_t nack_tx = 0, nack_rx = 0, resent = 0, key_tx = 0, fallbacks = 0;
  std::string status_text;  // why the path is not up
};

// Kilobits per second over the 500 ms period: (total - prev) x 16 / 1000,
// wrapping; `prev` becomes `total`.
uint64_t kbps_over_report(uint64_t total, uint64_t& prev);

// The "rx_stats" message a viewer sends to the sharer, keys in byte order.
struct RxStatsFigures {
  bool fec_on = false;
  uint64_t frames = 0;
  uint64_t kbps = 0;
  double late_ms = 0;
  uint64_t lost = 0;
  ViewNeedFigures need;
};
std::string rx_stats_message(const RxStatsFigures& f);

// The loss the screen's parity plans for: the worst known of the room's, the
// member's own and the uplink loss, holding a decaying memory of a higher
// estimate; 0.01 when nothing is known, at most 0.15. `updated_at` becomes now.
double loss_estimate_next(double current, std::optional<Clock::TimePoint>& updated_at, Clock::TimePoint now,
                          const QuicFigures& quic);

// Lateness pressure 0..1: halfway up to 1 when a viewer is more than 250 ms late, else 0.1 down.
double late_pressure_next(double current, double largest_late_ms);

// The width the sent picture is scaled down to for the viewers' needs; with
// no report the cap stays as it was.
uint64_t send_width_cap_next(uint64_t current, const std::vector<RxReport>& reports, uint64_t pic_w);

// The picture size the encoder will send, after the width cap and the crop.
std::pair<uint32_t, uint32_t> estimated_send_size(uint64_t pic_w, uint64_t pic_h, uint64_t send_width_cap,
                                                  const std::optional<Crop>& crop);

// Whether the screen sender produced almost nothing since the previous report.
bool app_limited(uint64_t pictures_sent, uint64_t video_bytes_sent, uint32_t rate);

// The pacing rate of the video queue: 0 while paused or not sharing, else
// max(2 x rate, 1 Mbit/s).
uint64_t video_pace_bps(bool sharing, bool paused, uint32_t rate);

// The largest measured of the uplink, room and own loss, in whole percent
// rounded up; none when the path is down or nothing is measured.
std::optional<uint32_t> quic_loss_percent(const QuicFigures& quic);

// The loss the voice encoder protects against: 0 when unknown or 0, else one more.
uint32_t voice_loss_for(std::optional<uint32_t> loss_percent);

// `path` and `path_detail` of the link quality record.
std::pair<std::string, std::string> path_texts(const QuicFigures& quic, uint32_t voice_loss);

// The delay the host's voice is held to stay in step with the DAW audio, ms.
std::optional<double> host_voice_delay_hint(bool low_delay, bool i_am_host, uint32_t fixed_delay_ms,
                                            std::optional<double> daw_delay_ms);

// Refinement tiles go out while sharing, switched on, with no translator
// attached and a viewer that takes them.
bool refine_wanted(bool refine_switch, bool sharing, bool translator_attached, bool refine_viewers);
// Picture parity goes out while sharing over a QUIC path that is up, in a
// session with error correction, to a viewer that takes it.
bool parity_wanted(bool sharing, bool quic_up, bool parity_viewers, bool fec_on);
// The log line of a share's parity, for its start and each change: "screen
// parity: on, media path: QUIC (UDP)", or off with the first reason of
// parity_wanted's that holds it back. `path` is the link quality's path.
std::string parity_log_line(bool parity_on, bool quic_up, bool parity_viewers, bool fec_on, std::string_view path);

// The sharer's part of one report, run in order: lateness pressure and width
// cap from the viewers' reports, the estimated send size, the quality-first
// switch, the controller step and the pacing rate.
struct SharerInputs {
  Clock::TimePoint now;
  bool sharing = false;
  bool control_on = false;  // someone controls the shared screen
  std::vector<RxReport> reports;  // taken from the room this report
  uint64_t pic_w = 0, pic_h = 0;
  std::optional<Crop> crop;
  bool flushed = false;
  std::optional<double> lateness_ms;
  uint64_t last_rtt_ms = 0;
  uint64_t rtt_for_control_ms = 0;
  uint64_t pictures_since = 0;    // pictures sent since the previous report
  uint64_t video_bytes_since = 0;  // video bytes sent since the previous report
};

struct SharerState {
  uint64_t send_width_cap = 0;
  double late_pressure = 0;
};

struct SharerDecision {
  uint32_t send_w = 0, send_h = 0;
  std::vector<std::string> events;  // taken from the controller; each is logged as "screen rate {}"
  uint64_t pace_bps = 0;
};

SharerDecision status_report_decide(RateController& rc, SharerState& st, const SharerInputs& in);

}  // namespace hv::session
