#include "desktop/commands/session_handlers.h"

#include <nlohmann/json.hpp>

#include "desktop/bridge/host_bodies.h"
#include "desktop/bridge/reply_writers.h"
#include "desktop/bridge/session_bodies.h"
#include "desktop/commands/handler_entry.h"
#include "desktop/commands/session_change.h"
#include "desktop/session/session.h"
#include "desktop/video/screen_capture.h"

namespace hv::commands {

bridge::BodyResult stop_share_body(shell::App& app) {
  if (std::shared_ptr<video::ScreenCapture> capture = app.screen_capture.take()) capture->stop();
  auto s = shell::app_session(app);
  if (!s) return bridge::BodyResult::error(s.error());
  session::session_stop_share(**s);
  return bridge::BodyResult::none();
}

void add_session_handlers(bridge::Dispatcher& d) {
  using bridge::Request;
  d.set_entry("list_sessions", untimed_entry([](AppPtr app, Request& request) -> MaybeBody {
                auto token = shell::app_device_token(*app);
                if (!token) {
                  request.fail(token.error());
                  return std::nullopt;
                }
                return [app, token = std::move(*token)] {
                  auto list = bridge::cmd_list_sessions(*app, token);
                  if (!list) {
                    if (list.error().kind != service::ApiError::Kind::kSignedOut) {
                      return bridge::BodyResult::error(shell::api_error_to_text(*app->api, list.error()));
                    }
                    bridge::forget_refused_sign_in(*app, token);
                    return bridge::BodyResult::error("signed_out");
                  }
                  return bridge::BodyResult::value(bridge::session_list_serialize(*list));
                };
              }));
  d.set_entry("leave", timed_entry("leave", [](AppPtr app, Request&) -> MaybeBody {
                return [app] {
                  std::unique_lock lock = session_change_lock();
                  return bridge::cmd_leave(*app);
                };
              }));
  d.set_entry("stop_share", timed_entry("stop_share", [](AppPtr app, Request&) -> MaybeBody {
                return [app] { return stop_share_body(*app); };
              }));
}

}  // namespace hv::commands
