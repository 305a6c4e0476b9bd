#include "desktop/session/rate/report_link.h"

#include <chrono>
#include <optional>

namespace hv::session {
namespace {

std::optional<uint32_t> known(const std::atomic<int32_t>& pm) {
  const int32_t v = pm.load(std::memory_order_relaxed);
  if (v < 0) return std::nullopt;
  return static_cast<uint32_t>(v);
}

}  // namespace

QuicFigures quic_figures_read(const relay::QuicPathState& quic) {
  QuicFigures f;
  f.up = quic.path_up.load(std::memory_order_relaxed);
  f.rtt_ms = quic.rtt_ms.load(std::memory_order_relaxed);
  f.down_loss_pm = known(quic.down_loss_pm);
  f.up_loss_pm = known(quic.up_loss_pm);
  f.room_loss_pm = known(quic.room_loss_pm);
  f.own_loss_pm = known(quic.own_loss_pm);
  f.nack_tx = quic.nack_tx.load(std::memory_order_relaxed);
  f.nack_rx = quic.nack_rx.load(std::memory_order_relaxed);
  f.resent = quic.resent.load(std::memory_order_relaxed);
  f.key_tx = quic.key_tx.load(std::memory_order_relaxed);
  f.fallbacks = quic.fallbacks.load(std::memory_order_relaxed);
  f.status_text = relay::quic_status_text(quic);
  return f;
}

ReportLink report_link_read(const relay::RelayLink& link) {
  relay::LinkState& st = *link.state;
  ReportLink r;
  r.up_total = st.stats.up_total.load(std::memory_order_relaxed);
  r.down_total = st.stats.down_total.load(std::memory_order_relaxed);
  for (size_t i = 0; i < relay::kNumTrafficClasses; ++i) {
    r.class_bytes[i] = st.stats.up_bytes[i].load(std::memory_order_relaxed);
    r.class_bytes[relay::kNumTrafficClasses + i] = st.stats.down_bytes[i].load(std::memory_order_relaxed);
  }
  r.last_rtt_ms = st.stats.last_rtt_ms.load(std::memory_order_relaxed);
  r.reconnects = st.stats.reconnects.load(std::memory_order_relaxed);
  r.video_flushed = st.video_flushed.exchange(false);
  const auto lateness = relay_video_lateness(link);
  if (lateness > Clock::Duration::zero()) {
    r.video_lateness_ms = std::chrono::duration<double, std::milli>(lateness).count();
  }
  r.backlog_age = relay_backlog_age(link);
  if (st.quic) r.quic = quic_figures_read(*st.quic);
  return r;
}

void report_link_set_pace(const relay::RelayLink& link, uint64_t pace_bps) {
  link.state->pace_bps.store(pace_bps, std::memory_order_relaxed);
}

}  // namespace hv::session
