#include "desktop/bridge/core/command_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>

#include "testing/alloc/no_alloc.h"

namespace hv::bridge {
namespace {

// The routes and grants as the interface's description lists them.
std::vector<std::string> words(const char* list) {
  std::vector<std::string> out;
  std::istringstream in(list);
  std::string w;
  while (in >> w) out.push_back(w);
  return out;
}

const char* const kSyncFrames =
    "allow_control app_info audio_status avatar_of b2b_cue b2b_hand b2b_plan b2b_start b2b_stop camera_off "
    "chat_download chat_hash chat_hash_drop chat_open_link chat_show_file clear_auto_allow control_request_info "
    "deny_control device_test_level diag_recent diag_view dismiss_hand dismiss_host_ask dismiss_note "
    "door_refresh_token door_room focus_main glass_state grant_speak host_request lower_all_hands mute_all "
    "notify_user open_logs overlay_info permission_request permission_rows plugin_status raise_hand "
    "rec_open_folder rec_status relaunch_app request_control request_keyframe reset_screen_permission "
    "revoke_control send_camera send_input send_point set_mini set_muted set_text_size set_unread set_view_need "
    "set_volume settings_get settings_set share_preview signin_cancel snap_rect sound_level sound_policy "
    "sound_stop_peer sound_volume take_deeplink take_rejoin translate_mute translate_pack_cancel "
    "translate_pack_download translate_pack_remove translate_set video_channel voice_permit win_ctl";
const char* const kAnsweredByDispatcher =
    "auth_status cancel_control_request chat_download_cancel give_host host_ask open_halvern_url "
    "open_permission_settings open_verify_url permission_intro_done permissions_status";
const char* const kAsync =
    "audio_devices block_member blocks_list chat_file_delete chat_list chat_send chat_upload_chunk "
    "chat_upload_start compat_info contact_answer contact_remove contact_request contact_requests_list "
    "contacts_list daw_running device_test_start device_test_stop device_test_tone door_api door_report "
    "e2e_device end_session handles_search host_release inbox_poll invite_answer invite_withdraw invites_list "
    "join leave list_monitors list_sessions members perm_diagnostics plugin_copies plugin_install privacy_get "
    "privacy_set rec_start rec_stop session_create session_invite set_host_rule set_member_role share_thumb "
    "signin_poll signin_start signout sound_apps sound_start sound_stop start_share stop_share translate_get "
    "translate_room unblock_member update_check update_install";

TEST(CommandTableTest, HoldsEveryCommandWithItsRoute) {
  const struct {
    const char* list;
    Route route;
    size_t count;
  } kRoutes[] = {{kSyncFrames, Route::kSync, 74}, {kAnsweredByDispatcher, Route::kDispatcher, 10},
                 {kAsync, Route::kAsync, 58}};
  std::set<std::string> all;
  for (const auto& r : kRoutes) {
    const auto names = words(r.list);
    EXPECT_EQ(names.size(), r.count);
    for (const std::string& name : names) {
      SCOPED_TRACE(name);
      const auto i = command_index(name);
      ASSERT_TRUE(i);
      EXPECT_EQ(command_table()[*i].name, name);
      EXPECT_EQ(command_table()[*i].route, r.route);
      all.insert(name);
    }
  }
  EXPECT_EQ(all.size(), kNumCommands);
  EXPECT_EQ(command_table().size(), kNumCommands);
  for (const CommandInfo& c : command_table()) {
    EXPECT_GE(c.name.size(), 4u);
    EXPECT_LE(c.name.size(), 24u);
    EXPECT_NE(c.name.size(), 6u);
    EXPECT_NE(c.name.size(), 19u);
  }
}

TEST(CommandTableTest, MatchesWholeNamesExactly) {
  for (const char* name : {"Join", "join ", " join", "joi", "joinx", "JOIN", "", "translate_set\n"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(command_index(name));
  }
  EXPECT_FALSE(command_index(std::string_view("join\0", 5)));
  EXPECT_TRUE(command_index("join"));
}

TEST(CommandTableTest, MatchingANameDoesNotAllocate) {
  const std::string known = "translate_pack_download", unknown = "translate_pack_downloax";
  hv::testing::NoAllocScope guard;
  EXPECT_TRUE(command_index(known));
  EXPECT_FALSE(command_index(unknown));
  EXPECT_EQ(guard.count(), 0u);
}

TEST(CommandTableTest, GrantsEachWindowItsCommands) {
  const std::vector<std::string> control_request = {"allow_control", "deny_control", "control_request_info",
                                                    "focus_main"};
  for (size_t i = 0; i < kNumCommands; ++i) {
    const std::string name(command_table()[i].name);
    SCOPED_TRACE(name);
    EXPECT_EQ(window_granted("main", i), name != "translate_room");
    EXPECT_EQ(window_granted("control-request", i),
              std::find(control_request.begin(), control_request.end(), name) != control_request.end());
    EXPECT_EQ(window_granted("share-frame", i), name == "overlay_info");
    EXPECT_EQ(window_granted("control-banner", i), name == "revoke_control");
    EXPECT_FALSE(window_granted("control-edge", i));
    EXPECT_FALSE(window_granted("Main", i));
    EXPECT_FALSE(window_granted("", i));
  }
  EXPECT_FALSE(window_granted("main", kNumCommands));
}

TEST(CommandTableTest, NamesPermissionsAndShellSets) {
  EXPECT_EQ(permission_allow_id("send_camera"), "allow-send-camera");
  EXPECT_EQ(permission_deny_id("send_camera"), "deny-send-camera");
  EXPECT_EQ(permission_allow_id("open_halvern_url"), "allow-open-halvern-url");
  EXPECT_EQ(permission_allow_id("cancel_control_request"), "allow-cancel-control-request");
  std::set<std::string> ids;
  for (const CommandInfo& c : command_table()) {
    ids.insert(permission_allow_id(c.name));
    ids.insert(permission_deny_id(c.name));
  }
  EXPECT_EQ(ids.size(), 2 * kNumCommands);
  EXPECT_EQ(kCapability, "halvern-session-app");
  EXPECT_EQ(kCapabilityDescription, "Halvern Session desktop app: voice, screen sharing and remote control");

  const auto has = [](std::string_view window, std::string_view set) {
    const auto sets = shell_command_sets(window);
    return std::find(sets.begin(), sets.end(), set) != sets.end();
  };
  for (std::string_view w : {"main", "control-request", "share-frame", "control-banner"}) {
    SCOPED_TRACE(w);
    EXPECT_TRUE(has(w, "event"));
    EXPECT_TRUE(has(w, "window-read"));
    EXPECT_TRUE(has(w, "window-own-move"));
    EXPECT_EQ(has(w, "tray"), w == "main");
    EXPECT_EQ(has(w, "window-fullscreen"), w == "main");
  }
  EXPECT_TRUE(shell_command_sets("control-edge").empty());
}

}  // namespace
}  // namespace hv::bridge
