/*
 * Carries the two door commands from the page to the service calls. Both read their arguments on
 * the calling thread and build a fresh door context inside the body, so the work reads App's state
 * as it is then. door_report goes through the common timed entry; door_api writes out the same
 * steps itself, because its label is known only once App is at hand.
 */
#include "desktop/commands/src/door_handlers.h"

#include <nlohmann/json.hpp>

#include "base/json.h"
#include "desktop/bridge/core/sync_args.h"
#include "desktop/commands/src/app_door_context.h"
#include "desktop/commands/src/handler_entry.h"
#include "desktop/service/door_commands.h"
#include "desktop/service/door_report.h"

namespace hv::commands {
namespace {

bridge::BodyResult body_result(const Result<nlohmann::json, FailureText>& answer) {
  if (!answer) return bridge::BodyResult::error(answer.error());
  return bridge::BodyResult::value(*answer);
}

}  // namespace

void add_door_handlers(bridge::Dispatcher& d) {
  using bridge::Request;
  using bridge::SyncArgs;

  add_timed(d, "door_report", [](AppPtr app, Request& request) -> MaybeBody {
    SyncArgs args(request);
    service::DoorReportArgs report;
    report.sid = args.take<std::string>("sid");
    report.category = args.take<std::string>("category");
    report.note = args.take<std::optional<std::string>>("note");
    report.block = args.take<std::optional<bool>>("block");
    report.uid = args.take<std::optional<int64_t>>("uid");
    if (args.fail_if_faulted(request)) return std::nullopt;
    return [app, report = std::move(report)] {
      return body_result(service::cmd_door_report(*app_door_context(app), report));
    };
  });
  // The label names the service's host, so the entry is made here rather than by timed_entry.
  const bridge::CommandInfo& door_api = timed_row("door_api");
  // The row is captured by copy, and App is tested as in timed_entry, before anything is read from
  // it.
  d.set_entry("door_api", bridge::EntryKind::kTimed, [door_api](Request request) {
    AppPtr app = bridge::request_app(request);
    if (!app || !app->runtime.session) return request.fail(kAppNotReady);
    SyncArgs args(request);
    auto op = args.take<std::string>("op");
    // Any JSON value is taken as it stands; null and a missing key are none (sent as null).
    auto op_args = args.take_with(
        "args", [](const JsonValue& v) { return Result<nlohmann::json, JsonFault>(json_tree(v)); }, true);
    if (args.fail_if_faulted(request)) return;
    // With the label "Talking to ", a host h gives "Talking to h", and on a throw "Talking to h
    // failed - please try again".
    std::string label = std::string(door_api.label) + app->api->service_host();
    // The body keeps its own App reference, since the entry's one ends when the entry returns.
    run_blocking(*app, std::move(request), std::move(label), door_api.limit,
                 [app, op = std::move(op), op_args = std::move(op_args)] {
                   return body_result(service::cmd_door_api(*app_door_context(app), op, op_args));
                 });
  });
}

}  // namespace hv::commands
