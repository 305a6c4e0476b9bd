// Recording, Open Door and other small commands.
#include <nlohmann/json.hpp>

#include "desktop/bridge/device_test_bodies.h"
#include "desktop/bridge/recording_bodies.h"
#include "desktop/bridge/src/app_entry.h"
#include "desktop/bridge/sync_commands.h"
#include "desktop/service/door_commands.h"
#include "desktop/service/door_context.h"
#include "desktop/shell/member_view.h"

namespace hv::bridge {
namespace {

// What the two Open Door facts read of App: the joined session's handle.
service::DoorContext door_room_context(shell::App& app) {
  // The context borrows App through the lambda's reference, so it must not outlive the command
  // that builds it. The session handle is read when the lambda is called, not when the context is
  // made.
  service::DoorContext ctx;
  ctx.client = app.api;
  ctx.session_handle = [&app] { return app.service_session.get(); };
  ctx.clips = app.ports.clips;
  return ctx;
}

}  // namespace

// Entries that take arguments follow one order: take them all, ask ok(), then call the body.
// take() hands back a value even when reading failed, so a body called before ok() could act on a
// value nobody sent.
void add_small_commands(Dispatcher& dispatcher) {
  const EntryGroup d(dispatcher, EntryKind::kSyncFrame);
  d.set_entry("rec_status", app_entry([](shell::App& app, SyncArgs&) { return cmd_rec_status(app); }));
  d.set_entry("rec_open_folder", app_entry([](shell::App& app, SyncArgs& args) {
                // Optional, so the command can also come without a path; the body receives that as
                // an empty optional.
                auto path = args.take<std::optional<std::string>>("path");
                if (!args.ok()) return BodyResult::none();
                return cmd_rec_open_folder(app, std::move(path));
              }));
  d.set_entry("door_refresh_token", app_entry([](shell::App& app, SyncArgs&) {
                // Nothing from this call reaches the caller: the reply is empty, unlike door_room
                // below, which returns its value.
                service::cmd_door_refresh_token(door_room_context(app));
                return BodyResult::none();
              }));
  d.set_entry("door_room", app_entry([](shell::App& app, SyncArgs&) {
                return BodyResult::value(service::cmd_door_room(door_room_context(app)));
              }));
  d.set_entry("avatar_of", app_entry([](shell::App& app, SyncArgs& args) {
                const auto uid = args.take<int64_t>("uid");
                if (!args.ok()) return BodyResult::none();
                return BodyResult::value(shell::cmd_avatar_of(app, uid));
              }));
  d.set_entry("device_test_level", app_entry([](shell::App& app, SyncArgs&) {
                return BodyResult::value(cmd_device_test_level(app));
              }));
}

}  // namespace hv::bridge
