// The operation labels and time limits of the timed interface commands, and
// the names of the untimed ones. A timed command's two failure texts and log
// lines are built from its label (run_blocking.h); an untimed command has
// neither label nor limit. `door_api`'s label is "Talking to " followed by
// the service's host, which its handler appends.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

namespace hv::commands {

// One row of the table. The views point at string literals, so a row can be copied and kept
// freely, as timed_command does when it answers by value.
struct TimedCommand {
  std::string_view name;
  // Begins the sentence shown on failure, so it has to read well before the fixed ending:
  // "Sending" gives "Sending is not answering - please try again".
  std::string_view label;
  // Bounds the wait for an answer, not the work: after 20 s the page has its failure text, while a
  // slow "chat_send" may still go through.
  std::chrono::seconds limit;
};

// Names must stay unique, because the lookup stops at the first match and a second row would never
// be reached. Labels may repeat: "device_test_start" and "device_test_stop" both say "Microphone
// check", with limits of 8 s and 4 s. The label of "door_api" keeps its trailing space, since the
// host is joined straight onto it.
inline constexpr TimedCommand kTimedCommands[] = {
    {"stop_share", "Stopping the screen share", std::chrono::seconds(8)},
    {"session_create", "Creating the session", std::chrono::seconds(20)},
    {"session_invite", "Sending the invite", std::chrono::seconds(20)},
    {"invites_list", "Loading invites", std::chrono::seconds(20)},
    {"invite_answer", "Answering the invite", std::chrono::seconds(20)},
    {"handles_search", "Looking up people", std::chrono::seconds(10)},
    {"inbox_poll", "Checking the inbox", std::chrono::seconds(20)},
    {"contacts_list", "Loading contacts", std::chrono::seconds(20)},
    {"contact_requests_list", "Loading requests", std::chrono::seconds(20)},
    {"contact_request", "Sending the request", std::chrono::seconds(20)},
    {"contact_answer", "Answering the request", std::chrono::seconds(20)},
    {"contact_remove", "Removing the contact", std::chrono::seconds(20)},
    {"blocks_list", "Loading blocked people", std::chrono::seconds(20)},
    {"block_member", "Blocking", std::chrono::seconds(20)},
    {"unblock_member", "Unblocking", std::chrono::seconds(20)},
    {"privacy_get", "Loading privacy", std::chrono::seconds(20)},
    {"privacy_set", "Saving privacy", std::chrono::seconds(20)},
    {"invite_withdraw", "Withdrawing the invite", std::chrono::seconds(20)},
    {"door_report", "Sending the report", std::chrono::seconds(90)},
    {"door_api", "Talking to ", std::chrono::seconds(25)},
    {"audio_devices", "Listing audio devices", std::chrono::seconds(8)},
    {"device_test_start", "Microphone check", std::chrono::seconds(8)},
    {"device_test_stop", "Microphone check", std::chrono::seconds(4)},
    {"device_test_tone", "Test sound", std::chrono::seconds(5)},
    {"rec_start", "Starting the recording", std::chrono::seconds(12)},
    {"rec_stop", "Finishing the recording", std::chrono::seconds(30)},
    {"chat_file_delete", "Removing the file", std::chrono::seconds(20)},
    {"chat_upload_chunk", "Uploading", std::chrono::seconds(180)},
    {"chat_upload_start", "Starting the upload", std::chrono::seconds(30)},
    {"chat_send", "Sending", std::chrono::seconds(20)},
    {"chat_list", "Loading chat", std::chrono::seconds(20)},
    {"translate_room", "Translation", std::chrono::seconds(15)},
    {"translate_get", "Translation", std::chrono::seconds(30)},
    {"leave", "Leaving", std::chrono::seconds(8)},
    {"sound_start", "Starting sound sharing", std::chrono::seconds(15)},
    {"sound_stop", "Stopping sound sharing", std::chrono::seconds(8)},
    {"list_monitors", "Listing screens", std::chrono::seconds(12)},
    {"start_share", "Starting the screen share", std::chrono::seconds(15)},
    {"host_release", "Stop hosting", std::chrono::seconds(8)},
    {"members", "Loading people", std::chrono::seconds(20)},
    {"share_thumb", "Preview", std::chrono::seconds(4)},
    {"sound_apps", "Listing apps", std::chrono::seconds(12)},
};

// No name stands in both tables. "join" is in neither, as its entry is of the kind kOwnWorker.
inline constexpr std::string_view kUntimedCommands[] = {
    "e2e_device",   "signin_start",   "plugin_copies",  "signin_poll", "signout",       "update_check",
    "update_install", "plugin_install", "compat_info", "daw_running", "list_sessions",
    "set_host_rule", "set_member_role", "end_session", "perm_diagnostics",
};

// The row of a timed command; none for any other name.
constexpr std::optional<TimedCommand> timed_command(std::string_view name) {
  // The match is exact and takes the rows in order: "chat_list" gives "Loading chat" and 20 s.
  for (const TimedCommand& c : kTimedCommands) {
    if (c.name == name) return c;
  }
  // An untimed command and an unknown name both end here, so the answer does not tell them apart.
  return std::nullopt;
}

}  // namespace hv::commands
