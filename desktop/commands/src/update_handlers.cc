/*
 * Registers the untimed update and plug-in commands and holds the closing steps of an update. The
 * entries decode on the calling side, and their bodies ask the shell or the service and shape the
 * answer. Lookups wrapped in null_on_failure report a failure as null, while the two installs pass
 * their error text on.
 */
#include "desktop/commands/src/update_handlers.h"

#include <nlohmann/json.hpp>

#include "base/env.h"
#include "base/file_io.h"
#include "desktop/bridge/account_bodies.h"
#include "desktop/bridge/core/sync_args.h"
#include "desktop/commands/src/handler_entry.h"
#include "desktop/commands/src/session_change.h"
#include "desktop/shell/records/join_link.h"
#include "desktop/shell/plugin_status.h"
#include "desktop/shell/quit.h"
#include "desktop/shell/update_check.h"

namespace hv::commands {

using bridge::BodyResult;

// The order matters: a refused install returns before anything is touched, the rejoin record is
// built while the session is still current, and the exit is scheduled only after the leave.
BodyResult update_install_body(const std::shared_ptr<shell::App>& app, bool rejoin) {
  Result<std::string, std::string> version = shell::cmd_update_install(*app);
  if (!version) return BodyResult::error(version.error());
  if (rejoin) {
    app->current_session.with([&](const std::optional<shell::CurrentSession>& current) {
      if (!current) return;
      const std::string record =
          shell::rejoin_json(current->sid, current->title, false, shell::now_unix_ms(*app->ports.clock));
      // The update goes on without it.
      std::error_code ec;
      // The error_code overload reports a failure through ec instead of throwing, so a missing
      // folder cannot stop the update here.
      std::filesystem::create_directories(app_data_dir(), ec);
      (void)write_file_atomic(app_data_dir() / shell::kRejoinFile, record);
    });
  }
  // The installer replaces the program: no final diagnostics are sent.
  session_change_run([&] { (void)shell::leave_current_session(*app); });
  shell::update_restart_thread(*app);
  return BodyResult::value({{"state", "installing"}, {"version", *version}});
}

void add_update_handlers(bridge::Dispatcher& d) {
  using bridge::Request;
  add_untimed(d, "update_check", [](AppPtr app, Request&) -> MaybeBody {
    return [app] { return BodyResult::value(shell::cmd_update_check(*app)); };
  });
  add_untimed(d, "update_install", [](AppPtr app, Request& request) -> MaybeBody {
    bridge::SyncArgs args(request);
    // A missing or null "rejoin" counts as false. A wrongly typed one, such as "yes", is refused
    // by the check below, before the body can start an install.
    const bool rejoin = args.take<std::optional<bool>>("rejoin").value_or(false);
    if (args.fail_if_faulted(request)) return std::nullopt;
    return [app, rejoin] { return update_install_body(app, rejoin); };
  });
  add_untimed(d, "plugin_install", [](AppPtr, Request&) -> MaybeBody {
    return [] {
      Result<nlohmann::json, std::string> installed = shell::cmd_plugin_install();
      if (!installed) return BodyResult::error(installed.error());
      return BodyResult::value(*installed);
    };
  });
  add_untimed(d, "plugin_copies", [](AppPtr, Request&) -> MaybeBody {
    return null_on_failure([] { return BodyResult::value(shell::cmd_plugin_copies()); });
  });
  add_untimed(d, "daw_running", [](AppPtr, Request&) -> MaybeBody {
    return null_on_failure([] {
      std::optional<std::string> names = shell::daws_holding_plugin();
      // No names means no program was found, which the page sees as null, not as an empty string.
      return names ? BodyResult::value(*names) : BodyResult::none();
    });
              });
  add_untimed(d, "compat_info", [](AppPtr app, Request&) -> MaybeBody {
    return null_on_failure([app] {
      std::optional<service::CompatInfo> info = bridge::cmd_compat_info(*app->api);
      // An empty result, as after a 503 from the service, becomes null, so the page has no error
      // to handle.
      if (!info) return BodyResult::none();
      return BodyResult::value({{"app", shell::kVersion},
                                {"app_min", info->app_min},
                                {"notes", info->notes},
                                {"plugin_min", info->plugin_min}});
    });
              });
}

}  // namespace hv::commands
