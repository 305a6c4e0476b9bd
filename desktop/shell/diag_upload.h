// The diagnostics upload: the thread "hv-diag" samples the network kind and,
// while a session runs, sends the session's pending samples and events to
// the service at a pace the service can slow down (429 doubles the wait up
// to 160 s); "hv-diag-end" sends what is left of a session after leaving.
// Nothing is sent while uploads are off or nobody is signed in, and nothing
// more in this run once the service has answered 401.
//
// Threads: [any]. Each step holds one App lock at a time; the request is
// sent with no lock held. The ports' clock and sleep drive all waiting.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "desktop/diag/diag_log.h"
#include "desktop/shell/app.h"

namespace hv::shell {

inline constexpr const char* kDiagLogTarget = "HalvernSession::diagup";
inline constexpr std::chrono::seconds kDiagCycle{2};

// What an upload needs of one session; keeps its log alive after the
// session has stopped.
struct DiagContext {
  std::optional<std::string> sid;
  std::string role;  // "host" or "viewer"
  std::shared_ptr<DiagLog> log;
};

struct DiagUploadOutcome {
  bool sent = false;
  uint16_t status = 0;  // 0: no answer
  bool operator==(const DiagUploadOutcome&) const = default;
};

// What "hv-diag" keeps between its 2-s cycles.
struct DiagCycleState {
  uint64_t count = 0;
  std::optional<Clock::TimePoint> session_start;
};

// Body of "hv-diag": one network sample, then a cycle every 2 s until the
// App is stopping.
void diag_thread(App& app, std::stop_token stop);
// One cycle of "hv-diag" after its sleep: the network sample every fifth
// cycle, then an upload when one is due.
// `context_of` gives the running session's context (diag_context).
using DiagContextSource = std::function<std::optional<DiagContext>(App&)>;
void diag_cycle(App& app, DiagCycleState& state, const DiagContextSource& context_of);

// Probes the network kind; a change is stored, logged and, when it is not
// the run's first record, recorded as "net_change" in the running session.
void diag_net_sample(App& app);

// The context of the running session; none without one.
std::optional<DiagContext> diag_context(App& app);

// At most one upload of the context's pending samples and events.
DiagUploadOutcome diag_upload_loop(App& app, const DiagContext& context);

// Starts "hv-diag-end" among App's threads and does not wait for it; when
// it can't start, the rest of that session's diagnostics is not sent.
void diag_end_thread_spawn(App& app, DiagContext context);
// Waits 1.5 s, then until 10 s have passed since the last upload (holding
// that slot, so "hv-diag" can't slip in), then makes one attempt.
void diag_end_thread(App& app, DiagContext context);

// Body of the command "diag_recent": the recent table of the running
// session, or the empty table and "(not in a session)".
std::string cmd_diag_recent(App& app);

}  // namespace hv::shell
