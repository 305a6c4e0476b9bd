// How a command handler becomes a dispatcher entry. The entry takes App from
// the shell's managed state ("app not ready" without it), then lets the
// handler's `decode` read the arguments and make its own checks: `decode`
// answers a fault itself and gives none, or gives the body, which then runs
// timed under the command's label and limit (command_limits.h) or untimed.
//
//   d.set_entry("invites_list", timed_entry("invites_list", [](AppPtr app, Request&) -> MaybeBody {
//     return [app] { return bridge::cmd_invites_list(*app); };
//   }));
//
// [main]: the entries decode and return; bodies run on the blocking pool.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/check.h"
#include "desktop/bridge/body_conventions.h"
#include "desktop/bridge/core/dispatcher.h"
#include "desktop/commands/src/command_limits.h"
#include "desktop/commands/run_blocking.h"

namespace hv::commands {

inline constexpr const char* kAppNotReady = "app not ready";

using AppPtr = std::shared_ptr<shell::App>;
using MaybeBody = std::optional<BlockingBody>;

template <class Decode>
bridge::CommandEntry timed_entry(std::string_view name, Decode decode) {
  const std::optional<TimedCommand> row = timed_command(name);
  HV_CHECK(row.has_value());
  return [label = std::string(row->label), limit = row->limit, decode](bridge::Request request) {
    AppPtr app = bridge::request_app(request);
    if (!app || !app->runtime.session) return request.fail(kAppNotReady);
    MaybeBody body = decode(app, request);
    if (!body) return;
    run_blocking(*app, std::move(request), label, limit, std::move(*body));
  };
}

template <class Decode>
bridge::CommandEntry untimed_entry(Decode decode) {
  return [decode](bridge::Request request) {
    AppPtr app = bridge::request_app(request);
    if (!app || !app->runtime.session) return request.fail(kAppNotReady);
    MaybeBody body = decode(app, request);
    if (!body) return;
    run_untimed(*app, std::move(request), std::move(*body));
  };
}

}  // namespace hv::commands
