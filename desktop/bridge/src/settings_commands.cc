// Settings and permission commands.
#include <nlohmann/json.hpp>

#include "desktop/bridge/src/app_entry.h"
#include "desktop/bridge/sync_commands.h"
#include "desktop/shell/apply_settings.h"
#include "desktop/shell/permission_state.h"

namespace hv::bridge {

// Handlers that need the App are wrapped in app_entry and return a BodyResult. The permission
// handlers need no App, so they take the raw Request and have to answer it themselves.
void add_settings_commands(Dispatcher& dispatcher) {
  const EntryGroup d(dispatcher, EntryKind::kSyncFrame);
  d.set_entry("settings_get", app_entry([](shell::App& app, SyncArgs&) {
                // Objects reach the page with their keys in byte order.
                return BodyResult::value(nlohmann::json(shell::cmd_settings_get(app)));
              }));
  d.set_entry("settings_set", app_entry([](shell::App& app, SyncArgs& args) {
                const auto settings = args.take<JsonValue>("settings");
                // A fault in reading the argument leaves here, before apply_settings can change
                // anything.
                if (!args.ok()) return BodyResult::none();
                return from_status(shell::apply_settings(app, settings));
              }));
  d.set_entry("permission_request", [](Request request) {
    SyncArgs args(request);
    const auto id = args.take<std::string>("id");
    // On a fault the handler leaves before the permission command runs and sends no answer of its
    // own, so a request is not answered twice.
    if (args.fail_if_faulted(request)) return;
    shell::cmd_permission_request(id);
    request.answer(BodyResult::none());
  });
  d.set_entry("permission_rows",
              [](Request request) { request.answer(BodyResult::value(shell::cmd_permission_rows())); });
}

}  // namespace hv::bridge
