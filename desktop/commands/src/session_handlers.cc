/*
 * Registers the commands that list sessions, leave one and stop the screen share. Each entry
 * returns a body for later, or answers the request itself and returns nullopt when there is
 * nothing to run. Only leave goes through the session-change queue; stop_share runs without
 * waiting for a turn.
 */
#include "desktop/commands/src/session_handlers.h"

#include <nlohmann/json.hpp>

#include "desktop/bridge/host_bodies.h"
#include "desktop/bridge/reply_writers.h"
#include "desktop/bridge/session_bodies.h"
#include "desktop/bridge/share_bodies.h"
#include "desktop/commands/src/handler_entry.h"
#include "desktop/commands/src/session_change.h"

namespace hv::commands {

void add_session_handlers(bridge::Dispatcher& d) {
  using bridge::Request;
  add_untimed(d, "list_sessions", [](AppPtr app, Request& request) -> MaybeBody {
    auto token = shell::app_device_token(*app);
    if (!token) {
      request.fail(token.error());
      return std::nullopt;
    }
    return [app, token = std::move(*token)] {
      auto list = bridge::cmd_list_sessions(*app, token);
      if (!list) {
        // Only a refusal of the token itself counts as signed out; other failures answer their
        // display text and leave the stored sign-in alone.
        if (list.error().kind != service::ApiError::Kind::kSignedOut) {
          return bridge::BodyResult::error(shell::api_error_to_text(*app->api, list.error()));
        }
        bridge::forget_refused_sign_in(*app, token);
        return bridge::BodyResult::error("signed_out");
      }
      return bridge::BodyResult::value(bridge::session_list_serialize(*list));
    };
  });
  add_timed(d, "leave", [](AppPtr app, Request&) -> MaybeBody {
    // The body's thread waits here until earlier joins and leaves have ended. The turn is ended by
    // a destructor, so a throw from cmd_leave still lets the next one start.
    return [app] { return session_change_run([&] { return bridge::cmd_leave(*app); }); };
  });
  add_timed(d, "stop_share", [](AppPtr app, Request&) -> MaybeBody {
    return [app] { return bridge::cmd_stop_share(*app); };
  });
}

}  // namespace hv::commands
