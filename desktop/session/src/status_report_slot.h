// The status report's state in the session: what the report keeps between
// its runs, the switches it hands to the screen sender, the diagnostics
// samples kept for the upload and the quality summary's counters.
//
// Locks: `mu` is taken by the report first, before the rate controller's
// lock and the room-state lock (session_impl.h); `quality_mu` is a leaf.
#pragma once

#include <atomic>
#include <optional>

#include "base/mutex.h"
#include "desktop/records/diag_records.h"
#include "desktop/session/rate/link_quality.h"
#include "desktop/session/rate/status_report_run.h"
#include "desktop/session/src/video_send_rate.h"

namespace hv::session {

class Session;

struct StatusReportSlot {
  Mutex mu ACQUIRED_BEFORE(VideoSendRate::mu);
  // The process CPU time when the session was made: the first sample's base.
  const double start_cpu_seconds = process_cpu_seconds();
  // Made at the first report, from the session's status base.
  std::optional<StatusReportState> state GUARDED_BY(mu);

  // Written by every report; read by the screen sender before each picture.
  std::atomic<bool> refine_on{false};
  std::atomic<bool> parity_on{false};

  Mutex quality_mu;
  QualityCounters quality_counters GUARDED_BY(quality_mu);
};

// Whether the screen sender sends refinement tiles and picture parity now. [any]
bool session_refine_on(Session& s);
bool session_parity_on(Session& s);

}  // namespace hv::session
