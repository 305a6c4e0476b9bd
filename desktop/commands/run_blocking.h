// The frame of the interface commands whose bodies block (service calls,
// files, devices): the body runs on App's blocking pool and the call gets
// exactly one answer.
//
// Timed (run_blocking), under a limit on the run time's clock:
//   - the body's result (its value, or its error text unchanged);
//   - the body threw: "<label> failed - please try again" (kind task_failed), logged as
//     "<label>: task failed: <what>";
//   - the limit passed first (kind not_answering): "<label> is not answering - please try
//     again", logged as "<label>: no answer after <n> s".
// Both log lines are errors of the target "HalvernSession". A result ready
// when the deadline's timer runs wins over it.
//
// Untimed (run_untimed): the body's result, or the failure's own text
// (what the body threw, or why it could not start); nothing is logged.
//
// A body that outlives its limit is never stopped: it runs to its end, its
// effects stay and its result is dropped. Nothing waits on the caller's
// thread.
//
// Threads: [any]; the body runs on a blocking-pool thread, the time-out on
// the session run time's timer.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "desktop/bridge/core/body_result.h"
#include "desktop/bridge/core/request.h"
#include "desktop/shell/app.h"

namespace hv::commands {

// A body owns everything it uses (its own App reference, copies of the arguments).
using BlockingBody = std::function<bridge::BodyResult()>;

// `body`, answering null where it would throw (the lookups whose failure is
// no error for the page).
BlockingBody null_on_failure(BlockingBody body);

// "<label> is not answering - please try again", "<label> failed - please try again".
std::string not_answering_text(std::string_view label);
std::string task_failed_text(std::string_view label);

// Starts `body` and answers `request` as above. `app` must hold the session
// run time; `body` must not rely on `app` outliving the call unless it holds it.
void run_blocking(shell::App& app, bridge::Request request, std::string label, std::chrono::seconds limit,
                  BlockingBody body);
void run_untimed(shell::App& app, bridge::Request request, BlockingBody body);

}  // namespace hv::commands
