#include "desktop/session/rate/status_report.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <initializer_list>
#include <nlohmann/json.hpp>

#include "base/json.h"

namespace hv::session {
namespace {

std::string loss_text(const std::optional<uint32_t>& pm) {
  return pm ? fmt::format("{:.1f}%", *pm / 10.0) : std::string("-");
}

// The largest of the known per-mille figures, or none.
std::optional<uint32_t> worst_known(std::initializer_list<std::optional<uint32_t>> figures) {
  std::optional<uint32_t> worst;
  for (const auto& pm : figures) {
    if (pm) worst = std::max(worst.value_or(0), *pm);
  }
  return worst;
}

uint32_t at_least_2(uint64_t v) { return v < 3 ? 2 : static_cast<uint32_t>(std::min<uint64_t>(v, UINT32_MAX)); }

}  // namespace

uint64_t kbps_over_report(uint64_t total, uint64_t& prev) {
  const uint64_t kbps = (total - prev) * 16 / 1000;  // wrapping on purpose: a new link restarts its totals
  prev = total;
  return kbps;
}

std::string rx_stats_message(const RxStatsFigures& f) {
  nlohmann::json m = nlohmann::json::object();
  if (f.fec_on) m["fec"] = 1;
  m["frames"] = f.frames;
  m["kbps"] = f.kbps;
  if (std::isfinite(f.late_ms)) {
    m["lateMs"] = std::round(f.late_ms);
  } else {
    m["lateMs"] = nullptr;
  }
  m["lost"] = f.lost;
  m["needH"] = f.need.h;
  m["needW"] = f.need.w;
  m["rf"] = 1;
  m["t"] = "rx_stats";
  if (f.need.region) {
    const ViewArea& r = *f.need.region;
    m["vx"] = std::floor(r.x * 10000);
    m["vy"] = std::floor(r.y * 10000);
    m["vw"] = std::ceil(r.w * 10000);
    m["vh"] = std::ceil(r.h * 10000);
  }
  return json_compact(m);
}

double loss_estimate_next(double current, std::optional<Clock::TimePoint>& updated_at, Clock::TimePoint now,
                          const QuicFigures& quic) {
  const std::optional<uint32_t> worst = worst_known({quic.room_loss_pm, quic.own_loss_pm, quic.up_loss_pm});
  const double loss = worst ? std::min<uint32_t>(*worst, 1000) / 1000.0 : 0.01;
  double decay = 0;
  if (updated_at) {
    const double seconds = std::chrono::duration<double>(now - *updated_at).count();
    decay = std::clamp(seconds, 0.0, 10.0) * 0.3;
  }
  updated_at = now;
  return std::min(std::max(loss, std::max(1.0 - decay, 0.0) * current), 0.15);
}

double late_pressure_next(double current, double largest_late_ms) {
  if (largest_late_ms > 250) return 1.0 - (1.0 - current) * 0.5;
  return std::max(current - 0.1, 0.0);
}

uint64_t send_width_cap_next(uint64_t current, const std::vector<RxReport>& reports, uint64_t pic_w) {
  if (reports.empty()) return current;
  const uint64_t width = std::max<uint64_t>(pic_w, 1);
  double largest = 0;
  for (const RxReport& r : reports) {
    if (!(r.need_w > 0)) return width;
    largest = std::max(largest, r.need_w);
  }
  const uint64_t need = std::max<uint64_t>(static_cast<uint64_t>(std::ceil(largest)), 320);
  if (need * 11 < width * 10) return (need + 1) & ~uint64_t{1};
  return width;
}

std::pair<uint32_t, uint32_t> estimated_send_size(uint64_t pic_w, uint64_t pic_h, uint64_t send_width_cap,
                                                  const std::optional<Crop>& crop) {
  uint64_t w = pic_w, h = pic_h;
  if (send_width_cap != 0 && send_width_cap < w) {
    h = at_least_2(h * send_width_cap / w);
    w = send_width_cap;
  }
  if (crop && pic_w != 0 && pic_h != 0) {
    w = at_least_2(w * crop->w / pic_w);
    h = at_least_2(crop->h * h / pic_h);
  }
  const auto clamp = [](uint64_t v) { return static_cast<uint32_t>(std::clamp<uint64_t>(v, 1, UINT32_MAX)); };
  return {clamp(w), clamp(h)};
}

bool app_limited(uint64_t pictures_sent, uint64_t video_bytes_sent, uint32_t rate) {
  return pictures_sent <= 1 && 0.4 * rate > double(video_bytes_sent) * 16;
}

uint64_t video_pace_bps(bool sharing, bool paused, uint32_t rate) {
  if (paused || !sharing) return 0;
  return std::max<uint64_t>(2 * uint64_t{rate}, 1000000);
}

std::optional<uint32_t> quic_loss_percent(const QuicFigures& quic) {
  if (!quic.up) return std::nullopt;
  const std::optional<uint32_t> worst = worst_known({quic.up_loss_pm, quic.room_loss_pm, quic.own_loss_pm});
  if (!worst) return std::nullopt;
  return (*worst + 9) / 10;
}

uint32_t voice_loss_for(std::optional<uint32_t> loss_percent) {
  return loss_percent.value_or(0) == 0 ? 0 : *loss_percent + 1;
}

std::pair<std::string, std::string> path_texts(const QuicFigures& quic, uint32_t voice_loss) {
  if (!quic.up) return {"WebSocket (TCP)", fmt::format("QUIC: {}", quic.status_text)};
  return {"QUIC (UDP)",
          fmt::format("rtt {} ms, loss to you {}, your uplink {}, worst listener {}, voice FEC {}%, NACKs sent {}, "
                      "resent for others {}, keyframe asks {}",
                      quic.rtt_ms, loss_text(quic.down_loss_pm), loss_text(quic.up_loss_pm),
                      loss_text(quic.room_loss_pm), voice_loss, quic.nack_tx, quic.resent, quic.key_tx)};
}

std::optional<double> host_voice_delay_hint(bool low_delay, bool i_am_host, uint32_t fixed_delay_ms,
                                            std::optional<double> daw_delay_ms) {
  if (low_delay || i_am_host) return std::nullopt;
  if (fixed_delay_ms != 0) return std::min<double>(fixed_delay_ms, 200);
  if (daw_delay_ms) return std::min(*daw_delay_ms, 200.0);
  return std::nullopt;
}

bool refine_wanted(bool refine_switch, bool sharing, bool translator_attached, bool refine_viewers) {
  return refine_switch && sharing && !translator_attached && refine_viewers;
}

bool parity_wanted(bool sharing, bool quic_up, bool parity_viewers, bool fec_on) {
  return sharing && quic_up && parity_viewers && fec_on;
}

std::string parity_log_line(bool parity_on, bool quic_up, bool parity_viewers, bool fec_on, std::string_view path) {
  std::string_view state = "on";
  if (!parity_on) {
    if (!fec_on) {
      state = "off (HV_FEC=0)";
    } else if (!quic_up) {
      state = "off (no datagram path)";
    } else if (!parity_viewers) {
      state = "off (no viewer asks for it)";
    } else {
      state = "off";
    }
  }
  return fmt::format("screen parity: {}, media path: {}", state, path);
}

SharerDecision status_report_decide(RateController& rc, SharerState& st, const SharerInputs& in) {
  if (!in.reports.empty()) {
    st.send_width_cap = send_width_cap_next(st.send_width_cap, in.reports, in.pic_w);
    double largest_late = 0;
    for (const RxReport& r : in.reports) largest_late = std::max(largest_late, r.late_ms);
    st.late_pressure = late_pressure_next(st.late_pressure, largest_late);
  }
  SharerDecision out;
  std::tie(out.send_w, out.send_h) = estimated_send_size(in.pic_w, in.pic_h, st.send_width_cap, in.crop);

  if (in.control_on != rc.quality_first) {
    rc.quality_first = in.control_on;
    if (rc.events.size() < RateController::kMaxEvents) {
      rc.events.push_back(in.control_on ? "control: quality first" : "control ended");
    }
  }
  if (in.sharing) {
    rc.app_limited = app_limited(in.pictures_since, in.video_bytes_since, rc.rate);
    RateStepInputs step;
    step.flushed = in.flushed;
    step.lateness_ms = in.lateness_ms;
    step.last_rtt_ms = in.last_rtt_ms;
    step.rtt_for_control_ms = in.rtt_for_control_ms;
    step.reports.reserve(in.reports.size());
    for (const RxReport& r : in.reports) step.reports.push_back({r.late_ms, r.lost, r.kbps});
    step.send_w = out.send_w;
    step.send_h = out.send_h;
    rate_control_step(rc, in.now, step);
  }
  out.events = std::move(rc.events);
  rc.events.clear();
  out.pace_bps = video_pace_bps(in.sharing, rc.paused, rc.rate);
  return out;
}

}  // namespace hv::session
