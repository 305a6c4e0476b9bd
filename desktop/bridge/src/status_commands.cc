// Status, start-up and window commands.
#include <nlohmann/json.hpp>

#include "desktop/bridge/account_bodies.h"
#include "desktop/bridge/src/app_entry.h"
#include "desktop/bridge/sync_commands.h"
#include "desktop/shell/applog.h"
#include "desktop/shell/audio_watch.h"
#include "desktop/shell/diag_upload.h"
#include "desktop/shell/join_links.h"
#include "desktop/shell/main_window.h"
#include "desktop/shell/plugin_status.h"

namespace hv::bridge {

// Entries written directly on Request have to answer or fail it themselves on every path; those
// wrapped in app_entry just return a BodyResult.
void add_status_commands(Dispatcher& dispatcher) {
  const EntryGroup d(dispatcher, EntryKind::kSyncFrame);
  // Works from files and the app link's report alone: no App.
  d.set_entry("plugin_status", [](Request request) {
    SyncArgs args(request);
    const auto min = args.take<std::optional<std::string>>("min");
    // A faulted argument has already failed the request inside this call, so returning at once
    // avoids a second answer.
    if (args.fail_if_faulted(request)) return;
    request.answer(BodyResult::value(shell::cmd_plugin_status(min)));
  });
  d.set_entry("audio_status",
              app_entry([](shell::App& app, SyncArgs&) { return BodyResult::value(shell::cmd_audio_status(app)); }));
  d.set_entry("diag_recent",
              app_entry([](shell::App& app, SyncArgs&) { return BodyResult::value(shell::cmd_diag_recent(app)); }));
  d.set_entry("take_rejoin", [](Request request) {
    // The shared pointer keeps App alive until the answer is written. It is null while there is no
    // App yet, and the request then fails with kAppNotReady.
    std::shared_ptr<shell::App> app = request_app(request);
    if (!app) return request.fail(kAppNotReady);
    // The result is JSON text already, so it is sent as it is and not wrapped in a BodyResult.
    request.answer_json_text(shell::cmd_take_rejoin(*app->ports.clock));
  });
  d.set_entry("take_deeplink", [](Request request) {
    std::shared_ptr<shell::App> app = request_app(request);
    if (!app) return request.fail(kAppNotReady);
    request.answer_json_text(shell::cmd_take_deeplink(*app));
  });
  d.set_entry("focus_main", [](Request request) {
    // Needs just the shell handle, so it also works before App is ready.
    shell::cmd_focus_main(request.shell());
    request.answer(BodyResult::none());
  });
  d.set_entry("open_logs", [](Request request) { request.answer(BodyResult::value(shell::cmd_open_logs())); });
  d.set_entry("signin_cancel", app_entry([](shell::App& app, SyncArgs&) {
                cmd_signin_cancel(app);
                return BodyResult::none();
              }));
}

// A group's commands exist only once its function is called here, so a new group needs a line in
// this list.
void add_sync_commands(Dispatcher& d) {
  add_view_commands(d);
  add_window_commands(d);
  add_settings_commands(d);
  add_small_commands(d);
  add_control_commands(d);
  add_stage_commands(d);
  add_camera_commands(d);
  add_sound_commands(d);
  add_translate_commands(d);
  add_status_commands(d);
}

}  // namespace hv::bridge
