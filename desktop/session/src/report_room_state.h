// The room state's fields that only the status report keeps: the crop and
// width cap of the shared picture (read by the screen sender under the
// room-state lock), the lowest round trip, the latency-log counter and the
// receive figures it measures between reports.
#pragma once

#include <cstdint>
#include <optional>

#include "base/clock.h"
#include "desktop/session/rate/status_report.h"

namespace hv::session {

struct ReportRoomState {
  std::optional<Crop> crop;      // of the shared picture, in captured pixels
  uint64_t send_width_cap = 0;   // 0 for none
  std::optional<uint64_t> rtt_low_ms;
  uint32_t latency_log_count = 0;
  // The viewer's side: when a parity piece of the shared screen last arrived
  // (written by the media receive), the smallest picture transit seen and the
  // pictures lost up to the previous report.
  std::optional<Clock::TimePoint> parity_seen_at;
  uint64_t best_transit_us = UINT64_MAX;
  uint64_t lost_reported = 0;
};

}  // namespace hv::session
