// The rows of the interface's command table (command_table.h), one per
// command in byte order of the names, as constant data: the table's size is
// this array's (kNumCommands), and command_table.cc builds its look-up from it. Included
// only through command_table.h.
#pragma once

#include <chrono>
#include <iterator>
#include <string_view>

#include "desktop/bridge/core/command_info.h"

namespace hv::bridge {
namespace command_rows {

using namespace std::chrono_literals;

// The rows' makers; every window but "main" holds only the few commands its
// page calls, which their rows name.
constexpr CommandInfo sync(std::string_view name, WindowSet windows = kMainWindow) {
  // The fields are filled by position, so label stays empty and limit stays at its default of 0 s.
  // A caller's window set replaces the default rather than adding to it, which is why rows for
  // other windows name kMainWindow again: revoke_control passes 1 | 8 and stores 9, while app_info
  // passes nothing and stores 1. Leaving kMainWindow out would take the grant from the main page.
  return {name, EntryKind::kSyncFrame, windows};
}
// There is no window parameter, so a row made here carries just bit 0, and granting it to a second
// window needs a change to this maker. route_of gives this kind a route of its own, kDispatcher,
// which is synchronous like kSync but is answered without a synchronous frame.
constexpr CommandInfo by_dispatcher(std::string_view name) { return {name, EntryKind::kDispatcher, kMainWindow}; }
// `door_api`'s label is "Talking to " followed by the service's host, which its handler appends.
constexpr CommandInfo timed(std::string_view name, std::string_view label, std::chrono::seconds limit,
                            WindowSet windows = kMainWindow) {
  // The window set comes last among the parameters so that it can have a default, but third in the
  // row, so the order changes here. chat_upload_chunk becomes windows 1, "Uploading", 180 s;
  // translate_room passes kNoWindow and becomes windows 0, "Translation", 15 s. Labels are views,
  // not copies, so they must outlive the table, as string literals do. They need not be unique:
  // device_test_start and device_test_stop share one, with limits of 8 s and 4 s.
  return {name, EntryKind::kTimed, windows, label, limit};
}
// The limit of 0 left here means that the body has no time limit, not that it expires at once, so
// code that reads limit has to look at kind first. The route does not tell the two apart: kUntimed
// falls to the default case of route_of and gives kAsync, just as kTimed does.
constexpr CommandInfo untimed(std::string_view name) { return {name, EntryKind::kUntimed, kMainWindow}; }
// This kind also routes as kAsync, but its handler uses no body on the blocking pool. Switching a
// row to another maker changes its kind, so the handler must be installed as the new kind too, or
// the start-up check refuses it. A new row has to go in at its byte-order place: "_" (0x5F) sorts
// before "t" (0x74), so set_volume precedes settings_get. Inserting one moves the index of the
// rows after it, so an index is good for one build only.
constexpr CommandInfo on_worker(std::string_view name) { return {name, EntryKind::kOwnWorker, kMainWindow}; }

// translate_room is granted to no window: no page calls it.
inline constexpr CommandInfo kRows[] = {
    sync("allow_control", kMainWindow | kControlRequestWindow),
    sync("app_info"),
    timed("audio_devices", "Listing audio devices", 8s),
    sync("audio_status"),
    by_dispatcher("auth_status"),
    sync("avatar_of"),
    sync("b2b_cue"),
    sync("b2b_hand"),
    sync("b2b_plan"),
    sync("b2b_start"),
    sync("b2b_stop"),
    timed("block_member", "Blocking", 20s),
    timed("blocks_list", "Loading blocked people", 20s),
    sync("camera_off"),
    by_dispatcher("cancel_control_request"),
    sync("chat_download"),
    by_dispatcher("chat_download_cancel"),
    timed("chat_file_delete", "Removing the file", 20s),
    sync("chat_hash"),
    sync("chat_hash_drop"),
    timed("chat_list", "Loading chat", 20s),
    sync("chat_open_link"),
    timed("chat_send", "Sending", 20s),
    sync("chat_show_file"),
    timed("chat_upload_chunk", "Uploading", 180s),
    timed("chat_upload_start", "Starting the upload", 30s),
    sync("clear_auto_allow"),
    untimed("compat_info"),
    timed("contact_answer", "Answering the request", 20s),
    timed("contact_remove", "Removing the contact", 20s),
    timed("contact_request", "Sending the request", 20s),
    timed("contact_requests_list", "Loading requests", 20s),
    timed("contacts_list", "Loading contacts", 20s),
    sync("control_request_info", kMainWindow | kControlRequestWindow),
    untimed("daw_running"),
    sync("deny_control", kMainWindow | kControlRequestWindow),
    sync("device_test_level"),
    timed("device_test_start", "Microphone check", 8s),
    timed("device_test_stop", "Microphone check", 4s),
    timed("device_test_tone", "Test sound", 5s),
    sync("diag_recent"),
    sync("diag_view"),
    sync("dismiss_hand"),
    sync("dismiss_host_ask"),
    sync("dismiss_note"),
    timed("door_api", "Talking to ", 25s),
    sync("door_refresh_token"),
    timed("door_report", "Sending the report", 90s),
    sync("door_room"),
    untimed("e2e_device"),
    untimed("end_session"),
    sync("focus_main", kMainWindow | kControlRequestWindow),
    by_dispatcher("give_host"),
    sync("glass_state"),
    sync("grant_speak"),
    timed("handles_search", "Looking up people", 10s),
    by_dispatcher("host_ask"),
    timed("host_release", "Stop hosting", 8s),
    sync("host_request"),
    timed("inbox_poll", "Checking the inbox", 20s),
    timed("invite_answer", "Answering the invite", 20s),
    timed("invite_withdraw", "Withdrawing the invite", 20s),
    timed("invites_list", "Loading invites", 20s),
    on_worker("join"),
    timed("leave", "Leaving", 8s),
    timed("list_monitors", "Listing screens", 12s),
    untimed("list_sessions"),
    sync("lower_all_hands"),
    timed("members", "Loading people", 20s),
    sync("mute_all"),
    sync("notify_user"),
    by_dispatcher("open_halvern_url"),
    sync("open_logs"),
    by_dispatcher("open_permission_settings"),
    by_dispatcher("open_verify_url"),
    sync("overlay_info", kMainWindow | kShareFrameWindow),
    untimed("perm_diagnostics"),
    by_dispatcher("permission_intro_done"),
    sync("permission_request"),
    sync("permission_rows"),
    by_dispatcher("permissions_status"),
    untimed("plugin_copies"),
    untimed("plugin_install"),
    sync("plugin_status"),
    timed("privacy_get", "Loading privacy", 20s),
    timed("privacy_set", "Saving privacy", 20s),
    sync("raise_hand"),
    sync("rec_open_folder"),
    timed("rec_start", "Starting the recording", 12s),
    sync("rec_status"),
    timed("rec_stop", "Finishing the recording", 30s),
    sync("relaunch_app"),
    sync("request_control"),
    sync("request_keyframe"),
    sync("reset_screen_permission"),
    sync("revoke_control", kMainWindow | kControlBannerWindow),
    sync("send_camera"),
    sync("send_input"),
    sync("send_point"),
    timed("session_create", "Creating the session", 20s),
    timed("session_invite", "Sending the invite", 20s),
    untimed("set_host_rule"),
    untimed("set_member_role"),
    sync("set_mini"),
    sync("set_muted"),
    sync("set_text_size"),
    sync("set_unread"),
    sync("set_view_need"),
    sync("set_volume"),
    sync("settings_get"),
    sync("settings_set"),
    sync("share_preview"),
    timed("share_thumb", "Preview", 4s),
    sync("signin_cancel"),
    untimed("signin_poll"),
    untimed("signin_start"),
    untimed("signout"),
    sync("snap_rect"),
    timed("sound_apps", "Listing apps", 12s),
    sync("sound_level"),
    sync("sound_policy"),
    timed("sound_start", "Starting sound sharing", 15s),
    timed("sound_stop", "Stopping sound sharing", 8s),
    sync("sound_stop_peer"),
    sync("sound_volume"),
    timed("start_share", "Starting the screen share", 15s),
    timed("stop_share", "Stopping the screen share", 8s),
    sync("take_deeplink"),
    sync("take_rejoin"),
    timed("translate_get", "Translation", 30s),
    sync("translate_mute"),
    sync("translate_pack_cancel"),
    sync("translate_pack_download"),
    sync("translate_pack_remove"),
    timed("translate_room", "Translation", 15s, kNoWindow),
    sync("translate_set"),
    timed("unblock_member", "Unblocking", 20s),
    untimed("update_check"),
    untimed("update_install"),
    sync("video_channel"),
    sync("voice_permit"),
    sync("win_ctl"),
};

}  // namespace command_rows
}  // namespace hv::bridge
