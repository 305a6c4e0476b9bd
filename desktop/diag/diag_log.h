// DiagLog: the diagnostics of one joined session: samples of the link every
// 2 s and notable events, each kept twice -- in a pending ring that the
// upload empties and in a short recent ring that the "diag_recent" table
// shows. The session makes one at start and shares it with its tasks and the
// shell's upload; it lives until its last holder lets go.
//
// Threads: [any]. One lock guards all four rings and is held for one
// operation; diag_record_event and status_sample_pop expect the caller to
// hold it, so that a caller can log and record under one lock.
#pragma once

#include <cstddef>
#include <deque>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/mutex.h"
#include "desktop/records/diag_records.h"

namespace hv::shell {

struct DiagLog {
  static constexpr size_t kPendingSamples = 300;
  static constexpr size_t kRecentSamples = 30;
  static constexpr size_t kPendingEvents = 200;
  static constexpr size_t kRecentEvents = 20;

  // `clock` stamps the events and must outlive the log.
  explicit DiagLog(const Clock& clock) : clock(clock) {}

  const Clock& clock;
  Mutex mu;
  std::deque<records::DiagSample> pending_samples GUARDED_BY(mu);
  std::deque<records::DiagSample> recent_samples GUARDED_BY(mu);
  std::deque<records::DiagEvent> pending_events GUARDED_BY(mu);
  std::deque<records::DiagEvent> recent_events GUARDED_BY(mu);
};

// Samples and events, oldest first.
struct DiagBatch {
  std::vector<records::DiagSample> samples;
  std::vector<records::DiagEvent> events;
};

// Records one event stamped with the log's wall clock: the kind scrubbed to
// 24 characters, the detail to 120, logged at information level and pushed
// into both event rings (a full ring drops its oldest first).
void diag_record_event(DiagLog& log, std::string_view kind, std::string_view detail) REQUIRES(log.mu);

// Pushes one status sample into both sample rings.
void status_sample_pop(DiagLog& log, const records::DiagSample& sample) REQUIRES(log.mu);

// Copies of the recent samples and events.
DiagBatch diag_snapshot(DiagLog& log) EXCLUDES(log.mu);

// Takes everything pending out of the log, leaving both pending rings empty.
DiagBatch diag_take_pending(DiagLog& log) EXCLUDES(log.mu);

// Puts an undelivered batch back in front of the pending rings, newest
// first, until a ring is full: the rest (the oldest) is dropped, and what was
// recorded meanwhile stays behind the restored part.
void diag_restore(DiagLog& log, std::vector<records::DiagSample> samples, std::vector<records::DiagEvent> events)
    EXCLUDES(log.mu);

}  // namespace hv::shell
