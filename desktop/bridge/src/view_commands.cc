// Screen view and pointer commands.
#include <nlohmann/json.hpp>

#include "desktop/bridge/control_bodies.h"
#include "desktop/bridge/record_readers.h"
#include "desktop/bridge/share_frames.h"
#include "desktop/bridge/src/app_entry.h"
#include "desktop/bridge/sync_commands.h"
#include "desktop/shell/main_window.h"

namespace hv::bridge {

void add_view_commands(Dispatcher& d) {
  d.set_entry("send_input", app_entry([](shell::App& app, SyncArgs& args) {
                const auto events = args.take_with("events", ui_input_list_read);
                if (!args.ok()) return BodyResult::none();
                return cmd_send_input(app, events);
              }));
  d.set_entry("send_point", app_entry([](shell::App& app, SyncArgs& args) {
                const auto x = args.take<uint32_t>("x");
                const auto y = args.take<uint32_t>("y");
                auto tag = args.take<std::optional<std::string>>("tag");
                if (!args.ok()) return BodyResult::none();
                return cmd_send_point(app, x, y, std::move(tag));
              }));
  d.set_entry("share_preview", app_entry([](shell::App& app, SyncArgs&) { return cmd_share_preview(app); }));
  d.set_entry("overlay_info", app_entry([](shell::App& app, SyncArgs&, const Request& call) {
                return BodyResult::value(shell::cmd_overlay_info(call.shell(), app, call.window()));
              }));
}

}  // namespace hv::bridge
