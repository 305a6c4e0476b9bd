#include "desktop/bridge/core/command_table.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace hv::bridge {
namespace {

using R = Route;

constexpr std::array<CommandInfo, kNumCommands> kCommands = {{
    {"allow_control", R::kSync},
    {"app_info", R::kSync},
    {"audio_devices", R::kAsync},
    {"audio_status", R::kSync},
    {"auth_status", R::kDispatcher},
    {"avatar_of", R::kSync},
    {"b2b_cue", R::kSync},
    {"b2b_hand", R::kSync},
    {"b2b_plan", R::kSync},
    {"b2b_start", R::kSync},
    {"b2b_stop", R::kSync},
    {"block_member", R::kAsync},
    {"blocks_list", R::kAsync},
    {"camera_off", R::kSync},
    {"cancel_control_request", R::kDispatcher},
    {"chat_download", R::kSync},
    {"chat_download_cancel", R::kDispatcher},
    {"chat_file_delete", R::kAsync},
    {"chat_hash", R::kSync},
    {"chat_hash_drop", R::kSync},
    {"chat_list", R::kAsync},
    {"chat_open_link", R::kSync},
    {"chat_send", R::kAsync},
    {"chat_show_file", R::kSync},
    {"chat_upload_chunk", R::kAsync},
    {"chat_upload_start", R::kAsync},
    {"clear_auto_allow", R::kSync},
    {"compat_info", R::kAsync},
    {"contact_answer", R::kAsync},
    {"contact_remove", R::kAsync},
    {"contact_request", R::kAsync},
    {"contact_requests_list", R::kAsync},
    {"contacts_list", R::kAsync},
    {"control_request_info", R::kSync},
    {"daw_running", R::kAsync},
    {"deny_control", R::kSync},
    {"device_test_level", R::kSync},
    {"device_test_start", R::kAsync},
    {"device_test_stop", R::kAsync},
    {"device_test_tone", R::kAsync},
    {"diag_recent", R::kSync},
    {"diag_view", R::kSync},
    {"dismiss_hand", R::kSync},
    {"dismiss_host_ask", R::kSync},
    {"dismiss_note", R::kSync},
    {"door_api", R::kAsync},
    {"door_refresh_token", R::kSync},
    {"door_report", R::kAsync},
    {"door_room", R::kSync},
    {"e2e_device", R::kAsync},
    {"end_session", R::kAsync},
    {"focus_main", R::kSync},
    {"give_host", R::kDispatcher},
    {"glass_state", R::kSync},
    {"grant_speak", R::kSync},
    {"handles_search", R::kAsync},
    {"host_ask", R::kDispatcher},
    {"host_release", R::kAsync},
    {"host_request", R::kSync},
    {"inbox_poll", R::kAsync},
    {"invite_answer", R::kAsync},
    {"invite_withdraw", R::kAsync},
    {"invites_list", R::kAsync},
    {"join", R::kAsync},
    {"leave", R::kAsync},
    {"list_monitors", R::kAsync},
    {"list_sessions", R::kAsync},
    {"lower_all_hands", R::kSync},
    {"members", R::kAsync},
    {"mute_all", R::kSync},
    {"notify_user", R::kSync},
    {"open_halvern_url", R::kDispatcher},
    {"open_logs", R::kSync},
    {"open_permission_settings", R::kDispatcher},
    {"open_verify_url", R::kDispatcher},
    {"overlay_info", R::kSync},
    {"perm_diagnostics", R::kAsync},
    {"permission_intro_done", R::kDispatcher},
    {"permission_request", R::kSync},
    {"permission_rows", R::kSync},
    {"permissions_status", R::kDispatcher},
    {"plugin_copies", R::kAsync},
    {"plugin_install", R::kAsync},
    {"plugin_status", R::kSync},
    {"privacy_get", R::kAsync},
    {"privacy_set", R::kAsync},
    {"raise_hand", R::kSync},
    {"rec_open_folder", R::kSync},
    {"rec_start", R::kAsync},
    {"rec_status", R::kSync},
    {"rec_stop", R::kAsync},
    {"relaunch_app", R::kSync},
    {"request_control", R::kSync},
    {"request_keyframe", R::kSync},
    {"reset_screen_permission", R::kSync},
    {"revoke_control", R::kSync},
    {"send_camera", R::kSync},
    {"send_input", R::kSync},
    {"send_point", R::kSync},
    {"session_create", R::kAsync},
    {"session_invite", R::kAsync},
    {"set_host_rule", R::kAsync},
    {"set_member_role", R::kAsync},
    {"set_mini", R::kSync},
    {"set_muted", R::kSync},
    {"set_text_size", R::kSync},
    {"set_unread", R::kSync},
    {"set_view_need", R::kSync},
    {"set_volume", R::kSync},
    {"settings_get", R::kSync},
    {"settings_set", R::kSync},
    {"share_preview", R::kSync},
    {"share_thumb", R::kAsync},
    {"signin_cancel", R::kSync},
    {"signin_poll", R::kAsync},
    {"signin_start", R::kAsync},
    {"signout", R::kAsync},
    {"snap_rect", R::kSync},
    {"sound_apps", R::kAsync},
    {"sound_level", R::kSync},
    {"sound_policy", R::kSync},
    {"sound_start", R::kAsync},
    {"sound_stop", R::kAsync},
    {"sound_stop_peer", R::kSync},
    {"sound_volume", R::kSync},
    {"start_share", R::kAsync},
    {"stop_share", R::kAsync},
    {"take_deeplink", R::kSync},
    {"take_rejoin", R::kSync},
    {"translate_get", R::kAsync},
    {"translate_mute", R::kSync},
    {"translate_pack_cancel", R::kSync},
    {"translate_pack_download", R::kSync},
    {"translate_pack_remove", R::kSync},
    {"translate_room", R::kAsync},
    {"translate_set", R::kSync},
    {"unblock_member", R::kAsync},
    {"update_check", R::kAsync},
    {"update_install", R::kAsync},
    {"video_channel", R::kSync},
    {"voice_permit", R::kSync},
    {"win_ctl", R::kSync},
}};

static_assert(std::is_sorted(kCommands.begin(), kCommands.end(),
                             [](const CommandInfo& a, const CommandInfo& b) { return a.name < b.name; }));

constexpr bool counts_match() {
  size_t sync = 0, dispatcher = 0, async = 0;
  for (const CommandInfo& c : kCommands) {
    sync += c.route == R::kSync;
    dispatcher += c.route == R::kDispatcher;
    async += c.route == R::kAsync;
  }
  return sync == 74 && dispatcher == 10 && async == 58;
}
static_assert(counts_match());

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

// The helper windows each call only their own few commands.
constexpr std::string_view kControlRequestGrants[] = {"allow_control", "control_request_info", "deny_control",
                                                      "focus_main"};
constexpr std::string_view kShareFrameGrants[] = {"overlay_info"};
constexpr std::string_view kControlBannerGrants[] = {"revoke_control"};
// Granted to no window: no page calls it.
constexpr std::string_view kUngranted = "translate_room";

constexpr std::string_view kHelperShellSets[] = {"event", "window-read", "window-own-move"};
constexpr std::string_view kMainShellSets[] = {"event",    "window-read", "window-own-move", "app",
                                               "image",    "menu",        "path",            "resource",
                                               "tray",     "webview",     "window-fullscreen"};

bool listed(std::span<const std::string_view> names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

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

std::string permission_allow_id(std::string_view name) { return permission_id("allow-", name); }
std::string permission_deny_id(std::string_view name) { return permission_id("deny-", name); }

bool window_granted(std::string_view window, size_t index) {
  if (index >= kCommands.size()) return false;
  const std::string_view name = kCommands[index].name;
  if (window == "main") return name != kUngranted;
  if (window == "control-request") return listed(kControlRequestGrants, name);
  if (window == "share-frame") return listed(kShareFrameGrants, name);
  if (window == "control-banner") return listed(kControlBannerGrants, name);
  return false;
}

std::span<const std::string_view> shell_command_sets(std::string_view window) {
  if (window == "main") return kMainShellSets;
  if (window == "control-request" || window == "share-frame" || window == "control-banner") return kHelperShellSets;
  return {};
}

}  // namespace hv::bridge
