#include "desktop/session/rate/link_quality.h"

#include <algorithm>
#include <cmath>

namespace hv::session {
namespace {

constexpr uint32_t kMaxMs = 60000;
constexpr size_t kSamplesUsed = 5;

}  // namespace

std::optional<QualitySummary> session_quality_summary(const QualityInputs& in, QualityCounters& counters) {
  if (!in.connected) return std::nullopt;
  const size_t n = std::min(in.recent_rtt.size(), kSamplesUsed);

  std::optional<uint32_t> q_loss;
  std::optional<uint64_t> q_rtt;
  if (in.path_up) {
    for (int32_t pm : {in.down_loss_pm, in.up_loss_pm, in.own_loss_pm}) {
      if (pm != -1) q_loss = std::max(q_loss.value_or(0), static_cast<uint32_t>(pm));
    }
    if (in.quic_rtt_ms != 0) q_rtt = in.quic_rtt_ms;
  }

  const uint64_t d_received = in.voice_received > counters.received ? in.voice_received - counters.received : 0;
  const uint64_t d_missing = in.voice_missing > counters.missing ? in.voice_missing - counters.missing : 0;
  counters.received = in.voice_received;
  counters.missing = in.voice_missing;

  QualitySummary out;
  uint64_t rtt = 0;
  if (q_rtt) {
    rtt = *q_rtt;
  } else if (n > 0) {
    uint64_t sum = 0;
    for (size_t i = 0; i < n; ++i) sum += in.recent_rtt[i];
    rtt = sum / n;
  }
  out.round_trip_ms = static_cast<uint32_t>(std::min<uint64_t>(rtt, kMaxMs));

  if (n >= 2) {
    uint64_t sum = 0;
    for (size_t i = 1; i < n; ++i) {
      const int64_t d = int64_t{in.recent_rtt[i]} - int64_t{in.recent_rtt[i - 1]};
      sum += static_cast<uint64_t>(d < 0 ? -d : d);
    }
    out.jitter_ms = static_cast<uint32_t>(std::min<uint64_t>(sum / (n - 1), kMaxMs));
  }

  double loss = 0;
  if (q_loss) {
    loss = *q_loss / 10.0;
  } else if (d_received + d_missing >= 50) {
    loss = double(d_missing) * 100.0 / double(d_received + d_missing);
  }
  out.loss_pct = std::round(std::min(loss, 100.0) * 10.0) / 10.0;
  return out;
}

}  // namespace hv::session
