#include "desktop/bridge/core/command_table.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace hv::bridge {
namespace {

using namespace std::chrono_literals;

// The rows' makers; every window but "main" holds only the few commands its
// page calls, which their rows name.
constexpr CommandInfo sync(std::string_view name, WindowSet windows = kMainWindow) {
  return {name, EntryKind::kSyncFrame, windows};
}
constexpr CommandInfo by_dispatcher(std::string_view name) { return {name, EntryKind::kDispatcher, kMainWindow}; }
// `door_api`'s label is "Talking to " followed by the service's host, which its handler appends.
constexpr CommandInfo timed(std::string_view name, std::string_view label, std::chrono::seconds limit,
                            WindowSet windows = kMainWindow) {
  return {name, EntryKind::kTimed, windows, label, limit};
}
constexpr CommandInfo untimed(std::string_view name) { return {name, EntryKind::kUntimed, kMainWindow}; }
constexpr CommandInfo on_worker(std::string_view name) { return {name, EntryKind::kOwnWorker, kMainWindow}; }

// translate_room is granted to no window: no page calls it.
constexpr CommandInfo kCommands[] = {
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

static_assert(std::size(kCommands) == kNumCommands);
static_assert(std::is_sorted(std::begin(kCommands), std::end(kCommands),
                             [](const CommandInfo& a, const CommandInfo& b) { return a.name < b.name; }));

// A timed row has a label and a limit, any other neither.
constexpr bool rows_consistent() {
  for (const CommandInfo& c : kCommands) {
    const bool timed = c.kind == EntryKind::kTimed;
    if (timed != !c.label.empty() || timed != (c.limit > 0s)) return false;
  }
  return true;
}
static_assert(rows_consistent());

// The look-up: an open-addressed table of the names' FNV-1a hashes, made at
// compile time, holding each command's index plus one (0: an empty slot).
// A call touches one slot and the one name it matches, where a binary search
// reads eight names of the table.
constexpr uint32_t name_hash(std::string_view name) {
  uint32_t h = 2166136261u;
  for (char c : name) h = (h ^ uint8_t(c)) * 16777619u;
  return h;
}
constexpr size_t kSlotCount = 512;  // a power of two, under a third full
static_assert(kNumCommands < 255 && kNumCommands * 3 < kSlotCount);
constexpr std::array<uint8_t, kSlotCount> kSlots = [] {
  std::array<uint8_t, kSlotCount> slots{};
  for (size_t i = 0; i < kNumCommands; ++i) {
    size_t at = name_hash(kCommands[i].name) & (kSlotCount - 1);
    while (slots[at] != 0) at = (at + 1) & (kSlotCount - 1);
    slots[at] = uint8_t(i + 1);
  }
  return slots;
}();
constexpr size_t kLongestName = [] {
  size_t longest = 0;
  for (const CommandInfo& c : kCommands) longest = std::max(longest, c.name.size());
  return longest;
}();

constexpr std::string_view kHelperShellSets[] = {"event", "window-read", "window-own-move"};
constexpr std::string_view kMainShellSets[] = {"event",    "window-read", "window-own-move", "app",
                                               "image",    "menu",        "path",            "resource",
                                               "tray",     "webview",     "window-fullscreen"};

std::string permission_id(std::string_view prefix, std::string_view name) {
  std::string id(prefix);
  id += name;
  std::replace(id.begin() + static_cast<std::ptrdiff_t>(prefix.size()), id.end(), '_', '-');
  return id;
}

}  // namespace

std::span<const CommandInfo> command_table() { return kCommands; }

std::optional<size_t> command_index(std::string_view name) {
  if (name.size() > kLongestName) return std::nullopt;
  for (size_t at = name_hash(name) & (kSlotCount - 1); kSlots[at] != 0; at = (at + 1) & (kSlotCount - 1)) {
    const size_t i = kSlots[at] - 1u;
    if (kCommands[i].name == name) return i;
  }
  return std::nullopt;
}

const CommandInfo* command_info(std::string_view name) {
  const std::optional<size_t> i = command_index(name);
  return i ? &kCommands[*i] : nullptr;
}

std::string_view entry_kind_name(EntryKind kind) {
  switch (kind) {
    case EntryKind::kSyncFrame: return "sync frame";
    case EntryKind::kDispatcher: return "dispatcher";
    case EntryKind::kTimed: return "timed";
    case EntryKind::kUntimed: return "untimed";
    case EntryKind::kOwnWorker: return "own worker";
  }
  return "?";
}

std::string permission_allow_id(std::string_view name) { return permission_id("allow-", name); }
std::string permission_deny_id(std::string_view name) { return permission_id("deny-", name); }

WindowSet window_bit(std::string_view window) {
  for (size_t i = 0; i < std::size(kWindowLabels); ++i) {
    if (kWindowLabels[i] == window) return WindowSet(1u << i);
  }
  return kNoWindow;
}

bool window_granted(std::string_view window, size_t index) {
  if (index >= kNumCommands) return false;
  return (kCommands[index].windows & window_bit(window)) != 0;
}

std::span<const std::string_view> shell_command_sets(std::string_view window) {
  if (window == "main") return kMainShellSets;
  if (window == "control-request" || window == "share-frame" || window == "control-banner") return kHelperShellSets;
  return {};
}

}  // namespace hv::bridge
