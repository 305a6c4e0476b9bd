// The room state's fields that only the status report keeps: the crop and
// width cap of the shared picture (read by the screen sender under the
// room-state lock), the lowest round trip and the latency-log counter.
#pragma once

#include <cstdint>
#include <optional>

#include "desktop/session/rate/status_report.h"

namespace hv::session {

struct ReportRoomState {
  std::optional<Crop> crop;      // of the shared picture, in captured pixels
  uint64_t send_width_cap = 0;   // 0 for none
  std::optional<uint64_t> rtt_low_ms;
  uint32_t latency_log_count = 0;
};

}  // namespace hv::session
