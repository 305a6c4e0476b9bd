/*
 * Brings the shell's windows in line with each published session state. Each reaction works out
 * what should be visible, compares it with what App remembers as shown, and queues window work on
 * the main thread only when they differ. Control requests from remembered users skip the window
 * and are granted on a separate thread.
 */
#include "desktop/shell/state_reactions.h"

#include <optional>

#include "desktop/session/session.h"
#include "desktop/session/ui_state.h"
#include "desktop/shell/src/helper_windows.h"
#include "desktop/video/screen_capture.h"

namespace hv::shell {

void sync_control_banner(platform::ShellApp& shell, App& app, const session::UiState& state,
                         std::shared_ptr<const video::CaptureSource> target) {
  // A control holder of 0 means nobody holds control.
  const bool controlled = state.i_am_host && state.sharing && state.control_holder != 0;
  // The exchange returns the previous value, so the capture is touched only when control starts or
  // ends.
  if (app.share_controlled.exchange(controlled) != controlled) {
    // The cursor stays out of the shared picture while someone else moves it.
    app.screen_capture.with([&](const std::shared_ptr<video::ScreenCapture>& capture) {
      if (capture) capture->set_cursor_capture(!controlled);
    });
  }
  if (app.control_banner_shown.load() == controlled) return;
  app.control_banner_shown.store(controlled);
  // The lambda owns references to the shell and App, so both outlive the wait for the main thread.
  // It is mutable so that `target` can be moved out.
  shell.run_on_main([shell = shell.shared_from_this(), app = app.shared_from_this(), controlled,
                     target = std::move(target)]() mutable {
    open_remote_control_windows(*shell, *app, controlled, std::move(target));
  });
}

void sync_share_frame(platform::ShellApp& shell, App& app, const session::UiState& state) {
  const auto [frame, marker] = app.settings.with([](const Settings& s) { return std::pair(s.share_frame, s.ctl_marker); });
  // With share_frame off, ctl_marker still brings up the frame while someone holds control.
  const bool want = state.i_am_host && state.sharing && (frame || (marker && state.control_holder != 0));
  if (app.share_frame_shown.exchange(want) == want) return;
  shell.run_on_main([shell = shell.shared_from_this(), app = app.shared_from_this(), want] {
    open_share_frame(*shell, app, want);
  });
}

void sync_control_request(platform::ShellApp& shell, App& app, const session::UiState& state) {
  std::optional<PendingControlRequest> pending;
  if (state.i_am_host && !state.control_requests.empty()) {
    // Only the front request is considered; later ones get their turn once it leaves the list.
    const session::ControlRequest& first = state.control_requests.front();
    pending = PendingControlRequest{first.peer, first.name};
    int64_t uid = 0;
    for (const session::Peer& p : state.peers) {
      if (p.peer == first.peer) {
        uid = p.uid;
        break;
      }
    }
    // The optional keeps "not remembered" apart from a remembered false, which also grants but
    // passes mouse_only as false.
    const std::optional<bool> mouse_only = app.auto_allow.with([&](const std::map<int64_t, bool>& remembered) {
      auto it = remembered.find(uid);
      return it == remembered.end() ? std::nullopt : std::optional<bool>(it->second);
    });
    if (mouse_only) {
      // Off the publishing thread, since the grant publishes; once for this
      // request, and only while it still waits when the grant runs.
      const AutoGrantStarted key{first.peer, first.seq};
      // The key includes seq, so repeated publishes of one request start one thread, while a
      // request from the same peer with another seq is granted anew.
      const bool start = app.auto_grant_started.with([&](std::optional<AutoGrantStarted>& started) {
        if (started == key) return false;
        started = key;
        return true;
      });
      if (start && !app.threads.spawn("", [&app, request = first, only = *mouse_only] {
            auto_allow_grant_thread(app, request, only);
          })) {
        app.auto_grant_started.set(std::nullopt);  // not started: tried again at the next publish
      }
      return;
    }
  }
  // Decides whether the window must change and updates the record in the same step. With peer 3
  // shown and peer 5 pending, the record is replaced with a new time; with nothing pending it is
  // cleared; with both empty nothing happens.
  const bool changed = app.shown_control_request.with([&](std::optional<ShownControlRequest>& shown) {
    if (!shown && !pending) return false;
    if (shown && !pending) {
      shown.reset();
      return true;
    }
    if (shown && shown->peer == pending->peer) return false;  // a new name alone changes nothing
    shown = ShownControlRequest{pending->peer, pending->name, app.ports.clock->now()};
    return true;
  });
  if (!changed) return;
  shell.run_on_main([shell = shell.shared_from_this(), app = app.shared_from_this(), pending = std::move(pending)] {
    open_control_request_window(*shell, *app, pending);
  });
}

// Runs on its own thread, so the session may have ended since the spawn; nothing is granted then.
void auto_allow_grant_thread(App& app, const session::ControlRequest& request, bool mouse_only) {
  auto s = app_session(app);
  if (!s) return;
  (void)session::session_allow_control_request(**s, request, mouse_only);
}

// A state published while there is no shell is skipped without touching the remembered flags, so a
// later publish with a shell still makes the change.
std::vector<StateReaction> shell_state_reactions() {
  return {
      [](App& app, const session::UiState& state) {
        if (auto shell = app.handle()) sync_control_banner(*shell, app, state, app.share_target->get());
      },
      [](App& app, const session::UiState& state) {
        if (auto shell = app.handle()) sync_share_frame(*shell, app, state);
      },
      [](App& app, const session::UiState& state) {
        if (auto shell = app.handle()) sync_control_request(*shell, app, state);
      },
  };
}

}  // namespace hv::shell
