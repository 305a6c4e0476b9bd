#include "desktop/session/rate/rate_controller.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>

namespace hv::session {
namespace {

using namespace std::chrono_literals;
using Seconds = std::chrono::duration<double>;

constexpr std::array<QualityPreset, 5> kPresets = {{
    {1500000, 1500000, 0.07, 8, 12},
    {6000000, 16000000, 0.11, 3, 30},
    {6000000, 20000000, 0.11, 3, 30},
    {6000000, 20000000, 0.16, 2, 20},
    {6000000, 16000000, 0.04, 22, 30},
}};
// While someone controls the shared screen, sharpness comes before frame rate.
constexpr double kQualityFirstBpp = 0.16;
constexpr std::array<double, 5> kQualityFirstThreshold = {4, 3, 3, 2, 4};

constexpr uint32_t kMinRate = 100000;

size_t index_of(Quality mode) { return std::min<size_t>(static_cast<size_t>(mode), kPresets.size() - 1); }

void add_event(RateController& rc, std::string_view label, uint32_t from, uint32_t to) {
  if (rc.events.size() < RateController::kMaxEvents && from != to) {
    rc.events.push_back(fmt::format("{} {}->{}", label, from / 1000, to / 1000));
  }
}

std::string rate_state(uint32_t rate) { return rate < 600000 ? "limited" : "good"; }

uint32_t to_rate(double bps) { return static_cast<uint32_t>(std::clamp(bps, 0.0, 4294967295.0)); }

}  // namespace

const QualityPreset& quality_preset(Quality mode) { return kPresets[index_of(mode)]; }

RateController::RateController(Quality m, Clock::TimePoint now)
    : decreased_at(now - 10s),
      raised_at(now),
      viewer_rate_at(now),
      bpp_plan(quality_preset(m).bits_per_pixel),
      rate(quality_preset(m).start_rate),
      mode(m) {}

void rate_control_step(RateController& rc, Clock::TimePoint now, const RateStepInputs& in) {
  const QualityPreset& preset = quality_preset(rc.mode);

  // Viewer figures.
  double viewer_late = 0, viewer_lost = 0;
  std::optional<double> slowest;
  for (const ViewerReport& r : in.reports) {
    viewer_late = std::max(viewer_late, r.late_ms);
    viewer_lost += r.lost;
    if (r.kbps > 0) slowest = std::min(slowest.value_or(r.kbps * 1000), r.kbps * 1000);
  }
  if (slowest && (*slowest >= rc.viewer_rate || now - rc.viewer_rate_at > 6s)) {
    rc.viewer_rate = *slowest;
    rc.viewer_rate_at = now;
  }
  if (!in.reports.empty()) {
    if (viewer_late > 1500) rc.paused = true;
    if (viewer_late < 300) rc.paused = false;
  }

  // Reasons: the host side first, then the viewers.
  const char* host_reason = nullptr;
  if (in.flushed) {
    host_reason = "flush";
  } else if (in.lateness_ms && *in.lateness_ms > 150) {
    host_reason = "backlog";
  } else if (in.last_rtt_ms > in.rtt_for_control_ms && in.last_rtt_ms - in.rtt_for_control_ms >= 401) {
    host_reason = "rtt";
  }
  const char* viewer_reason = viewer_lost > 0 ? "lost" : viewer_late > 350 ? "late" : nullptr;

  const auto elapsed = now - rc.decreased_at;
  if (host_reason || viewer_reason) {
    const bool decrease = elapsed > 1200ms ||
                          ((viewer_late > 1500 || viewer_late > 1.3 * rc.prev_late) && elapsed >= 400ms) ||
                          (in.flushed && elapsed > 400ms);
    if (decrease) {
      const uint32_t old = rc.rate;
      double candidate = 0.75 * old;
      if (viewer_reason && rc.viewer_rate > 0) candidate = std::min(candidate, 0.7 * rc.viewer_rate);
      const double floor = host_reason ? double(kMinRate) : std::max(0.6 * rc.viewer_rate, 300000.0);
      double next = std::max(candidate, floor);
      next = std::clamp(next, double(kMinRate), double(preset.cap));
      next = std::min(next, double(old));
      rc.rate = to_rate(next);
      rc.decreased_at = now;
      rc.congested_events += 1;
      rc.recovering = false;
      const std::string label =
          host_reason ? fmt::format("down:host-{}", host_reason) : fmt::format("down:viewer-{}", viewer_reason);
      add_event(rc, label, old, rc.rate);
    }
    rc.prev_late = viewer_late;
    rc.rc_state = rc.paused ? "paused" : "congested";
  } else if (!rc.paused) {
    if (elapsed > 2500ms && !rc.recovering && rc.viewer_rate > 0 && 1.2 * rc.viewer_rate > rc.rate) {
      const uint32_t old = rc.rate;
      rc.rate = to_rate(std::min(1.2 * rc.viewer_rate, double(preset.cap)));
      rc.recovering = true;
      rc.raised_at = now;
      rc.prev_late = 0;
      add_event(rc, "up:recover", old, rc.rate);
      rc.rc_state = rate_state(rc.rate);
    } else if (!rc.app_limited && elapsed > 1500ms && now - rc.raised_at > 900ms) {
      const uint32_t old = rc.rate;
      const double f = old < 8000000 ? 0.4 : 0.2;
      rc.rate = to_rate(std::min(old + std::max(old * f, double(kMinRate)), double(preset.cap)));
      rc.raised_at = now;
      rc.recovering = true;
      rc.prev_late = 0;
      if (rc.rate > 1999999) {
        rc.rc_state = "good";
      } else {
        add_event(rc, "up:ramp", old, rc.rate);
        rc.rc_state = rate_state(rc.rate);
      }
    }
  }

  video_plan_compute(rc, now, in.send_w, in.send_h);
}

void video_plan_compute(RateController& rc, Clock::TimePoint now, uint32_t w, uint32_t h) {
  const QualityPreset& preset = quality_preset(rc.mode);
  const double pixels = double(std::max<uint32_t>(w, 16)) * double(std::max<uint32_t>(h, 16));
  const double b = rc.quality_first ? kQualityFirstBpp : preset.bits_per_pixel;
  const double threshold = rc.quality_first ? kQualityFirstThreshold[index_of(rc.mode)] : preset.plan_threshold_fps;

  double budget = rc.rate;
  const auto since_decrease = std::chrono::duration_cast<std::chrono::seconds>(now - rc.decreased_at);
  if (rc.viewer_rate > 0 && since_decrease < 10s) budget = std::min(1.1 * rc.viewer_rate, budget);

  double fps = budget / (b * pixels);
  rc.scale = 1;
  if (threshold > fps) {
    fps = budget / (0.25 * b * pixels);
    rc.scale = 2;
    if (threshold > fps) {
      fps = budget / (b * pixels / 9);
      rc.scale = 3;
    }
  }
  rc.fps_plan = static_cast<float>(std::clamp(fps, 2.0, preset.fps_cap));
  const double scale = double(rc.scale);
  rc.bpp_plan = budget / (pixels / (scale * scale)) / double(rc.fps_plan);
}

void rate_controller_set_mode(RateController& rc, Quality mode) {
  rc.mode = mode;
  rc.rate = std::min(rc.rate, quality_preset(mode).cap);
}

}  // namespace hv::session
