// Remote-control commands.
#include "desktop/bridge/src/control_bodies.h"
#include "desktop/bridge/src/session_entry.h"
#include "desktop/bridge/sync_commands.h"
#include "desktop/shell/permission_state.h"

namespace hv::bridge {

// Commands that need nothing but the session go through session_entry. Those whose bodies take the
// App, for instance to remember a grant, go through app_entry.
void add_control_commands(Dispatcher& dispatcher) {
  const EntryGroup d(dispatcher, EntryKind::kSyncFrame);
  d.set_entry("request_control",
              session_entry(no_args, [](session::Session& s, NoArgs&) { session::session_request_control(s); }));
  d.set_entry("allow_control", app_entry([](shell::App& app, SyncArgs& args) {
                const auto peer = args.take<uint32_t>("peer");
                // Both flags may be left out and then count as false: control is not limited to
                // the mouse, and the member is not remembered.
                const auto mouse_only = args.take<std::optional<bool>>("mouseOnly");
                const auto for_session = args.take<std::optional<bool>>("forSession");
                // Stopping here keeps a call with a faulty argument from granting control to a
                // peer number that was not properly read.
                if (!args.ok()) return BodyResult::none();
                return cmd_allow_control(app, peer, mouse_only.value_or(false), for_session.value_or(false));
              }));
  // The first function's result, the peer number, is what the second receives along with the
  // session.
  d.set_entry("deny_control", session_entry([](SyncArgs& args) { return args.take<uint32_t>("peer"); },
                                            [](session::Session& s, uint32_t& peer) {
                                              session::session_deny_control(s, peer);
                                            }));
  d.set_entry("revoke_control", app_entry([](shell::App& app, SyncArgs& args) {
                const auto reason = args.take<std::string>("reason");
                if (!args.ok()) return BodyResult::none();
                return cmd_revoke_control(app, reason);
              }));
  d.set_entry("control_request_info",
              app_entry([](shell::App& app, SyncArgs&) { return cmd_control_request_info(app); }));
  d.set_entry("clear_auto_allow", app_entry([](shell::App& app, SyncArgs&) { return cmd_clear_auto_allow(app); }));
  // The reset takes no App, so the entry reads the request itself. The "id" is decoded and
  // discarded, yet a fault in decoding it still prevents the reset.
  d.set_entry("reset_screen_permission", [](Request request) {
    SyncArgs args(request);
    (void)args.take<std::optional<std::string>>("id");
    if (args.fail_if_faulted(request)) return;
    request.answer(from_status(shell::cmd_reset_screen_permission()));
  });
}

}  // namespace hv::bridge
