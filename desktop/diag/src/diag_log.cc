/*
 * Keeps samples and events in two bounded rings apiece: a recent one that is read by copying and a
 * pending one that is emptied by taking. A record goes into both, so taking the pending data
 * leaves the recent view as it was. A taken batch can be handed back and then sits in front of
 * whatever was recorded since. Snapshot, take and restore lock log.mu themselves; the two
 * recording functions do not, so their caller holds it.
 */
#include "desktop/diag/diag_log.h"

#include <chrono>

#include "base/log.h"
#include "desktop/diag/diag_text.h"

namespace hv::shell {
namespace {

constexpr const char* kTarget = "hv_engine::diag";

template <class T>
void push_back_capped(std::deque<T>& ring, T value, size_t cap) {
  if (ring.size() >= cap) ring.pop_front();
  ring.push_back(std::move(value));
}

// Newest first in front of `ring`, until it is full.
template <class T>
void restore_front(std::deque<T>& ring, std::vector<T>& items, size_t cap) {
  // Going from the newest item back means that the oldest items are the ones lost when space runs
  // out, and the ring stays in time order.
  for (auto it = items.rbegin(); it != items.rend(); ++it) {
    if (ring.size() >= cap) return;
    ring.push_front(std::move(*it));
  }
}

uint64_t unix_ms(Clock::WallTime t) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
  // A wall clock set before 1970 gives 0 instead of wrapping to a huge unsigned value.
  return ms < 0 ? 0 : static_cast<uint64_t>(ms);
}

}  // namespace

void diag_record_event(DiagLog& log, std::string_view kind, std::string_view detail) {
  records::DiagEvent e{unix_ms(log.clock.wall_now()), diag_scrub_text(kind, 24), diag_scrub_text(detail, 120)};
  log_info(kTarget, "diag event: {} {}", e.kind, e.detail);
  push_back_capped(log.recent_events, e, DiagLog::kRecentEvents);
  push_back_capped(log.pending_events, std::move(e), DiagLog::kPendingEvents);
}

void status_sample_pop(DiagLog& log, const records::DiagSample& sample) {
  push_back_capped(log.recent_samples, sample, DiagLog::kRecentSamples);
  push_back_capped(log.pending_samples, sample, DiagLog::kPendingSamples);
}

DiagBatch diag_snapshot(DiagLog& log) {
  MutexLock lock(log.mu);
  return {{log.recent_samples.begin(), log.recent_samples.end()}, {log.recent_events.begin(), log.recent_events.end()}};
}

DiagBatch diag_take_pending(DiagLog& log) {
  std::deque<records::DiagSample> samples;
  std::deque<records::DiagEvent> events;
  {
    // The lock covers just the two swaps; building the vectors happens after it is released.
    MutexLock lock(log.mu);
    samples.swap(log.pending_samples);
    events.swap(log.pending_events);
  }
  return {{std::make_move_iterator(samples.begin()), std::make_move_iterator(samples.end())},
          {std::make_move_iterator(events.begin()), std::make_move_iterator(events.end())}};
}

void diag_restore(DiagLog& log, std::vector<records::DiagSample> samples, std::vector<records::DiagEvent> events) {
  MutexLock lock(log.mu);
  restore_front(log.pending_samples, samples, DiagLog::kPendingSamples);
  restore_front(log.pending_events, events, DiagLog::kPendingEvents);
}

}  // namespace hv::shell
