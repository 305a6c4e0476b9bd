/*
 * Leaves a session, gives up the host role, and passes timing and view figures between the
 * interface and the session. Leaving and releasing also clean up App state outside the session,
 * such as sound sharing and screen capture, and that cleanup does not depend on a session being
 * present.
 */
#include "desktop/bridge/host_bodies.h"

#include <nlohmann/json.hpp>

#include <cmath>

#include "desktop/bridge/share_bodies.h"
#include "desktop/session/session.h"
#include "desktop/session/ui_state.h"
#include "desktop/shell/diag_upload.h"
#include "desktop/shell/quit.h"
#include "desktop/shell/sound_share_teardown.h"
#include "desktop/shell/state_reactions.h"
#include "desktop/video/screen_capture.h"

namespace hv::bridge {

BodyResult cmd_leave(shell::App& app) {
  shell::sound_share_teardown(app);
  if (auto context = shell::leave_current_session(app)) {
    // Spawned only when leaving returned a context, so a leave without one starts no thread.
    shell::diag_end_thread_spawn(app, std::move(*context));
  }
  if (auto handle = app.handle()) {
    // A default state stands for no session, so the banner and share frame are brought in line
    // with having left.
    const session::UiState none;
    shell::sync_control_banner(*handle, app, none, nullptr);
    shell::sync_share_frame(*handle, app, none);
  }
  return BodyResult::none();
}

BodyResult cmd_host_release(shell::App& app) {
  // Capture and window protection are handled before the session lookup, so they are dealt with
  // even when the answer is an error. take() empties the slot, so a repeated call does not stop
  // the same capture twice.
  if (std::shared_ptr<video::ScreenCapture> capture = app.screen_capture.take()) capture->stop();
  main_window_protect(app, false);
  auto s = shell::app_session(app);
  if (!s) return BodyResult::error(s.error());
  session::session_release_host(**s);
  return BodyResult::none();
}

BodyResult cmd_b2b_plan(shell::App& app, uint32_t bars) {
  auto s = shell::app_session(app);
  if (!s) return BodyResult::error(s.error());
  const session::TransportPosition at = session::session_transport_position(**s, bars);
  // Rounded to whole milliseconds, halves away from zero: 1499.5 is sent as 1500.
  return BodyResult::value(nlohmann::json{{"in_ms", std::llround(at.in_ms)},
                                          {"fade_ms", std::llround(at.fade_ms)},
                                          {"by", at.anchor}});
}

BodyResult cmd_b2b_hand(shell::App& app, uint32_t bars) {
  auto s = shell::app_session(app);
  if (!s) return BodyResult::error(s.error());
  return BodyResult::value(session::session_b2b_hand(**s, bars));
}

BodyResult cmd_diag_view(shell::App& app, const session::ViewStats& stats) {
  // Without a session the figures are dropped and the command still succeeds.
  if (auto s = shell::app_session(app)) session::session_set_view_stats(**s, stats);
  return BodyResult::none();
}

}  // namespace hv::bridge
