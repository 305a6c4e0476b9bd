/*
 * Sends a session's diagnostic samples and events to the service in batches and notes changes of
 * the network link. A background thread runs the cycle that samples the network, finds the current
 * session and uploads once enough time has passed; an ending session gets a last upload on a
 * thread of its own. A batch leaves the log before it is sent and is put back after failures that
 * may pass. The interval, the time of the last upload and the stop flag live in the App's
 * diag_state, so both threads go by the same values.
 */
#include "desktop/shell/diag_upload.h"

#include <algorithm>
#include <thread>
#include <utility>

#include "base/log.h"
#include "base/thread_name.h"
#include "desktop/diag/diag_report.h"
#include "desktop/service/calls/small_calls.h"
#include "desktop/session/session.h"
#include "desktop/session/ui_state.h"
#include "desktop/video/network_kind.h"

namespace hv::shell {
namespace {

using namespace std::chrono_literals;

constexpr auto kFirstInterval = 20s;
constexpr auto kMaxInterval = 160s;
constexpr auto kMinGap = 10s;
constexpr auto kEndDelay = 1500ms;
constexpr const char* kPlatform = "win";

// Empties the pending rings; what was gathered while uploads can't happen
// is never sent later.
void discard_pending(DiagLog& log) { (void)diag_take_pending(log); }

}  // namespace

void diag_net_sample(App& app) {
  const NetInfo now = app.ports.network_kind ? app.ports.network_kind() : video::network_kind();
  // Comparing and replacing happen in one with() call, which gives back the old value only when
  // something changed; an unchanged network ends the sample without a log line.
  std::optional<NetInfo> previous = app.diag_state.net.with([&](NetInfo& stored) -> std::optional<NetInfo> {
    if (stored == now) return std::nullopt;
    return std::exchange(stored, now);
  });
  if (!previous) return;
  log_info(kDiagLogTarget, "network: link {} vpn {} {}", now.link, now.vpn, now.tunnel);
  if (previous->link.empty() && !previous->vpn) return;  // the run's first record
  const std::string text =
      fmt::format("link {} vpn {} {}", now.link.empty() ? "unknown" : now.link, now.vpn, now.tunnel);
  app.session.with([&](const std::shared_ptr<session::Session>& s) {
    if (s) session::session_log_event(*s, "net_change", text);
  });
}

std::optional<DiagContext> diag_context(App& app) {
  std::shared_ptr<session::Session> s = app.session.get();
  if (!s) return std::nullopt;
  DiagContext context;
  // Without a current session id the context keeps its default sid and the upload still goes
  // ahead.
  if (auto current = app.current_session.get(); current && !current->sid.empty()) context.sid = current->sid;
  context.role = session::session_snapshot(*s).i_am_host ? "host" : "viewer";
  context.log = session::session_diag_log(*s);
  return context;
}

// The outcome's first value is true once a request was tried; the status is 0 when no answer came.
DiagUploadOutcome diag_upload_loop(App& app, const DiagContext& context) {
  if (!context.log) return {};
  if (!app.settings.get().diag_upload || !app.device_token.get() || app.diag_state.stopped.get()) {
    discard_pending(*context.log);
    return {};
  }
  auto token = app_device_token(app);
  // This check must come before the batch is taken: returning here leaves the pending data in the
  // log for a later try.
  if (!token || !app.api) return {};
  DiagBatch batch = diag_take_pending(*context.log);
  if (batch.samples.empty() && batch.events.empty()) return {};

  const DiagReportInput input{context.sid, kVersion, kPlatform, context.role, app.diag_state.net.get()};
  // The report may hold only the newest entries. With 500 samples given and num_samples 300, the
  // first 200 are erased below, so a later restore puts back just what the report contained.
  const DiagReport report = diag_build_report_limited(input, batch.samples, batch.events);
  // The oldest that did not fit are never sent.
  batch.samples.erase(batch.samples.begin(), batch.samples.end() - static_cast<ptrdiff_t>(report.num_samples));
  batch.events.erase(batch.events.begin(), batch.events.end() - static_cast<ptrdiff_t>(report.num_events));

  // Set before the request, so a failed try counts as well and the next one waits out the interval
  // instead of following on the next cycle.
  app.diag_state.last_upload.set(app.ports.clock->now());
  auto answer = service::api_diag_upload(*app.api, *token, report.text);
  if (!answer) {
    log_info(kDiagLogTarget, "diag upload failed ({}): kept for the next try", api_error_to_text(*app.api, answer.error()));
    diag_restore(*context.log, std::move(batch.samples), std::move(batch.events));
    return {true, 0};
  }
  const uint16_t status = *answer;
  if (status >= 200 && status <= 299) {
    // Ends any back-off that earlier 429 answers built up.
    app.diag_state.interval.set(kFirstInterval);
  } else if (status == 401) {
    log_warn(kDiagLogTarget, "diag upload: 401, stopping for this run");
    // From now on each call finds this flag and discards the pending data without a request.
    app.diag_state.stopped.set(true);
  } else if (status == 413) {
    // The batch is not restored, since a body of the same size would probably be refused again.
    log_warn(kDiagLogTarget, "diag upload: 413 ({} samples), dropped", report.num_samples);
  } else if (status == 429) {
    const auto next = app.diag_state.interval.with([](std::chrono::seconds& interval) {
      // From 20 s the wait grows to 40, 80 and 160 s, and stays there until a 2xx answer resets
      // it.
      interval = std::min<std::chrono::seconds>(interval * 2, kMaxInterval);
      return interval;
    });
    log_info(kDiagLogTarget, "diag upload: 429, next try in {} s", next.count());
    diag_restore(*context.log, std::move(batch.samples), std::move(batch.events));
  } else {
    log_info(kDiagLogTarget, "diag upload failed ({}): kept for the next try", status);
    diag_restore(*context.log, std::move(batch.samples), std::move(batch.events));
  }
  return {true, status};
}

void diag_cycle(App& app, DiagCycleState& state, const DiagContextSource& context_of) {
  // The network is sampled on every fifth call, with or without a session.
  if (++state.count % 5 == 0) diag_net_sample(app);
  std::optional<DiagContext> context = context_of(app);
  if (!context) {
    state.session_start.reset();
    return;
  }
  const Clock::TimePoint now = app.ports.clock->now();
  // Marks the first cycle that saw a session, so the first upload of a run waits a full interval
  // from there.
  if (!state.session_start) state.session_start = now;
  const std::chrono::seconds interval = app.diag_state.interval.get();
  // The last upload counts even if it belonged to an earlier session. With an interval of 20 s and
  // an upload at 100 s, the next is due in the first cycle at or after 120 s.
  const Clock::TimePoint reference = app.diag_state.last_upload.get().value_or(*state.session_start);
  if (now - reference >= std::max<Clock::Duration>(kMinGap, interval)) (void)diag_upload_loop(app, *context);
}

void diag_thread(App& app, std::stop_token stop) {
  diag_net_sample(app);
  DiagCycleState state;
  for (;;) {
    app.ports.sleep(kDiagCycle);
    // Checked only after the sleep, so a stop takes effect up to one cycle late.
    if (stop.stop_requested() || app.stopping->load()) return;
    diag_cycle(app, state, diag_context);
  }
}

void diag_end_thread(App& app, DiagContext context) {
  app.ports.sleep(kEndDelay);
  app.diag_state.last_upload.with([&](const std::optional<Clock::TimePoint>& last) {
    if (!last) return;
    const Clock::Duration since = app.ports.clock->now() - *last;
    // Keeps 10 s between uploads: if the last was 4 s ago, this waits another 6 s. Without an
    // earlier upload there is no extra wait.
    if (since < kMinGap) app.ports.sleep(kMinGap - since);
  });
  (void)diag_upload_loop(app, context);
}

void diag_end_thread_spawn(App& app, DiagContext context) {
  // Not started: the rest of this session's diagnostics is not sent.
  (void)app.threads.spawn("hv-diag-end", [&app, context = std::move(context)]() mutable {
    diag_end_thread(app, std::move(context));
  });
}

std::string cmd_diag_recent(App& app) {
  const NetInfo net = app.diag_state.net.get();
  auto s = app_session(app);
  if (!s) return diag_recent_text({}, {}, net) + "(not in a session)";
  const DiagBatch recent = diag_snapshot(*session::session_diag_log(**s));
  return diag_recent_text(recent.samples, recent.events, net);
}

}  // namespace hv::shell
