// RateController: the send-rate control of the shared screen. The status
// report steps it every 500 ms while the member shares the screen; the screen
// encoder loop reads its target rate and picture plan before each picture.
//
// The session keeps one controller behind its own lock; the functions here
// expect the caller to hold it. Times are monotonic readings passed in by the
// caller. Nothing here blocks, logs or touches the network.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "desktop/records/quality.h"

namespace hv::session {

using records::Quality;
using records::quality_value;

struct QualityPreset {
  uint32_t start_rate;  // bit/s
  uint32_t cap;         // bit/s
  double bits_per_pixel;
  double plan_threshold_fps;
  double fps_cap;
};

const QualityPreset& quality_preset(Quality mode);

struct RateController {
  static constexpr size_t kMaxEvents = 16;

  // A controller in `mode` created at `now`.
  RateController(Quality mode, Clock::TimePoint now);

  std::vector<std::string> events;  // rate changes of the current step, taken by the report
  Clock::TimePoint decreased_at;
  Clock::TimePoint raised_at;
  double viewer_rate = 0;  // bit/s, 0 = none yet
  Clock::TimePoint viewer_rate_at;
  std::string rc_state = "good";  // "good", "limited", "congested" or "paused"
  uint64_t scale = 1;
  uint64_t congested_events = 0;
  double prev_late = 0;  // ms
  double bpp_plan;
  uint32_t rate;  // bit/s
  float fps_plan = 15.0f;
  bool paused = false;
  bool recovering = true;
  bool quality_first = false;
  bool app_limited = false;
  Quality mode;
};

// One viewer's receiver report, as its "rx_stats" message carried it.
struct ViewerReport {
  double late_ms = 0;
  double lost = 0;
  double kbps = 0;
  bool operator==(const ViewerReport&) const = default;
};

struct RateStepInputs {
  bool flushed = false;                       // the link dropped queued video since the last step
  std::optional<double> lateness_ms;          // head of the paced video queue; none when nothing is late
  uint64_t last_rtt_ms = 0;                   // the relay's last round trip
  uint64_t rtt_for_control_ms = 0;            // the lowest round trip seen in the session
  std::vector<ViewerReport> reports;          // collected since the last step
  uint32_t send_w = 1, send_h = 1;            // estimated send picture size
};

// One step: viewer figures, pause, decrease, recover or ramp, then the plan.
void rate_control_step(RateController& rc, Clock::TimePoint now, const RateStepInputs& in);

// Writes `scale`, `fps_plan` and `bpp_plan` for a send picture of w x h.
void video_plan_compute(RateController& rc, Clock::TimePoint now, uint32_t w, uint32_t h);

// Switches the preset, lowering `rate` to the new preset's cap when above it.
void rate_controller_set_mode(RateController& rc, Quality mode);

}  // namespace hv::session
