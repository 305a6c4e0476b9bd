// The frame of the interface commands whose bodies block (service calls,
// files): the body runs on a thread of its own while the call waits under a
// time limit on the run time's clock, and the call gets exactly one answer:
//
//   - the body's result (its value, or its error text unchanged);
//   - the body threw: "<label> failed - please try again", logged as
//     "<label>: task failed: <what>";
//   - the limit passed first: "<label> is not answering - please try
//     again", logged as "<label>: no answer after <n> s".
//
// Both log lines are errors of the target "HalvernSession". A body that
// outlives its limit is never stopped: it runs to its end, its effects stay
// and its result is dropped. Nothing waits on the caller's thread.
//
// Threads: [any]; the body runs on a thread the run time starts, the
// time-out on the run time's timer.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "desktop/bridge/body_result.h"
#include "desktop/bridge/request.h"
#include "desktop/session/session_runtime.h"

namespace hv::commands {

// A body owns everything it uses (its own App reference, copies of the arguments).
using BlockingBody = std::function<bridge::BodyResult()>;

// "<label> is not answering - please try again", "<label> failed - please try again".
std::string not_answering_text(std::string_view label);
std::string task_failed_text(std::string_view label);

// Starts `body` and answers `request` as above.
void run_blocking(session::SessionRuntime& runtime, bridge::Request request, std::string label,
                  std::chrono::seconds limit, BlockingBody body);

}  // namespace hv::commands
