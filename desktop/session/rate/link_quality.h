// The link quality summary that the open-door loop reports to the service:
// round trip, jitter and media loss, from the QUIC path's own figures when
// that path is up, else from the relay's ping samples and the voice counters.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace hv::session {

struct QualitySummary {
  std::optional<uint32_t> jitter_ms;  // none with fewer than two samples
  double loss_pct = 0;                // 0..100, one decimal
  uint32_t round_trip_ms = 0;         // 0 when nothing is known
  bool operator==(const QualitySummary&) const = default;
};

// What the summary reads, copied out of the link, its QUIC path and the voice
// receivers by the caller. Loss values are per mille, -1 for unknown.
struct QualityInputs {
  bool connected = false;
  std::vector<uint32_t> recent_rtt;  // newest first; only the first five count
  bool path_up = false;
  uint64_t quic_rtt_ms = 0;
  int32_t down_loss_pm = -1, up_loss_pm = -1, own_loss_pm = -1;
  uint64_t voice_received = 0;  // frames decoded from their own packets, all receivers
  uint64_t voice_missing = 0;   // frames recovered or concealed, and missing, all receivers
};

// The voice totals at the previous summary. Guarded by the caller's lock.
struct QualityCounters {
  uint64_t received = 0;
  uint64_t missing = 0;
};

// None while the link is not connected (the counters are then kept); else
// the summary, with the voice loss measured since the previous call.
std::optional<QualitySummary> session_quality_summary(const QualityInputs& in, QualityCounters& counters);

}  // namespace hv::session
