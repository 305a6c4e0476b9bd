// What the shell does after each published session state, besides sending
// "state" to the windows: the remote-control banner and edge, the frame
// around the shared area and the control-request window. Each reaction
// compares the state with a flag in App and queues window work on the main
// thread only when that flag changes, so a state that changes nothing costs
// a few flag reads and short lock holds.
//
// Threads: [any] (whatever thread published); the window work runs [main].
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "desktop/shell/app.h"
#include "desktop/video/share_targets.h"
#include "platform/webview/shell.h"

namespace hv::shell {

// Someone controls this computer's shared screen: the capture leaves the
// cursor out and the banner and edge open; back: both undone.
void sync_control_banner(platform::ShellApp& shell, App& app, const session::UiState& state,
                         std::shared_ptr<const video::CaptureSource> target);
// The frame is wanted while this host shares and either "share_frame" is on
// or "ctl_marker" is on and someone controls.
void sync_share_frame(platform::ShellApp& shell, App& app, const session::UiState& state);
// The first pending control request: granted at once for a member
// remembered for the session (one grant for each request, however often
// the state is published while it waits), else shown (one window, attention
// again when another member asks); no request: the window closes.
void sync_control_request(platform::ShellApp& shell, App& app, const session::UiState& state);

// Grants `request` in the running session if it still waits; nothing
// without one.
void auto_allow_grant_thread(App& app, const session::ControlRequest& request, bool mouse_only);

// The reactions in their order, for emit_state: banner, frame, request.
std::vector<StateReaction> shell_state_reactions();

}  // namespace hv::shell
