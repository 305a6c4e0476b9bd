// The synchronous commands' entries: each reads its arguments in the
// command's order (the first fault answers the decoding text before any
// body runs), takes App, the calling window or the application handle from
// the call -- never from the page -- calls its body and answers once, on the
// shell's main thread. A command that acts on the running session answers
// "not in a session" without one, after its arguments decoded.
// [main]: the bodies take only short App and session locks.
#pragma once

#include "desktop/bridge/core/dispatcher.h"

namespace hv::bridge {

// send_input, send_point, share_preview and overlay_info.
void add_view_commands(Dispatcher& dispatcher);
// set_mini, win_ctl, snap_rect, glass_state, set_text_size, set_unread,
// notify_user, relaunch_app and app_info.
void add_window_commands(Dispatcher& dispatcher);
// settings_get, settings_set, permission_request and permission_rows.
void add_settings_commands(Dispatcher& dispatcher);
// rec_status, rec_open_folder, door_refresh_token, door_room, avatar_of and
// device_test_level.
void add_small_commands(Dispatcher& dispatcher);
// request_control, allow_control, deny_control, revoke_control,
// control_request_info, clear_auto_allow and reset_screen_permission.
void add_control_commands(Dispatcher& dispatcher);
// The eleven stage and voice commands, each one session operation.
void add_stage_commands(Dispatcher& dispatcher);
// send_camera, camera_off, request_keyframe, set_view_need and diag_view.
void add_camera_commands(Dispatcher& dispatcher);
// sound_volume, sound_stop_peer, sound_policy and the back-to-back handover.
void add_sound_commands(Dispatcher& dispatcher);
// translate_set, translate_mute and the three language-pack commands.
void add_translate_commands(Dispatcher& dispatcher);
// plugin_status, audio_status, diag_recent, take_rejoin, take_deeplink,
// focus_main, open_logs and signin_cancel.
void add_status_commands(Dispatcher& dispatcher);

// All of the above.
void add_sync_commands(Dispatcher& dispatcher);

}  // namespace hv::bridge
