// How a command handler becomes a dispatcher entry. The entry takes App from
// the shell's managed state ("app not ready" without it), then lets the
// handler's `decode` read the arguments and make its own checks: `decode`
// answers a fault itself and gives none, or gives the body, which then runs
// timed under the label and limit of the command's row of the table, or
// untimed. add_timed and add_untimed install the entry as that kind.
//
//   add_timed(d, "invites_list", [](AppPtr app, Request&) -> MaybeBody {
//     return [app] { return bridge::cmd_invites_list(*app); };
//   });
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
#include "desktop/commands/run_blocking.h"

namespace hv::commands {

inline constexpr const char* kAppNotReady = "app not ready";

using AppPtr = std::shared_ptr<shell::App>;
using MaybeBody = std::optional<BlockingBody>;

// The row of a timed command; a name the table does not list as timed is our own bug.
inline const bridge::CommandInfo& timed_row(std::string_view name) {
  const bridge::CommandInfo* row = bridge::command_info(name);
  HV_CHECK(row != nullptr && row->kind == bridge::EntryKind::kTimed);
  return *row;
}

template <class Decode>
bridge::CommandEntry timed_entry(std::string_view name, Decode decode) {
  const bridge::CommandInfo& row = timed_row(name);
  return [label = std::string(row.label), limit = row.limit, decode](bridge::Request request) {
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

template <class Decode>
void add_timed(bridge::Dispatcher& d, std::string_view name, Decode decode) {
  d.set_entry(name, bridge::EntryKind::kTimed, timed_entry(name, std::move(decode)));
}

template <class Decode>
void add_untimed(bridge::Dispatcher& d, std::string_view name, Decode decode) {
  d.set_entry(name, bridge::EntryKind::kUntimed, untimed_entry(std::move(decode)));
}

}  // namespace hv::commands
