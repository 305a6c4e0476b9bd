// The JSON forms of the records the interface receives. Each writer builds
// a JSON value whose objects keep their keys in byte order and hold every
// key (null for an absent part); the capture-source and sound-app entries
// keep their fields' order instead. The list converters append one value
// per entry to `out` (an array) in list order, with member pictures as data
// addresses; contacts_to_json looks up at most the first 60 pictures.
// Writing never fails and never changes the record. [any] thread; the
// converters may take App's avatar cache lock.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <span>

#include "desktop/audio/sound_app.h"
#include "desktop/records/session_records.h"
#include "desktop/recording/recorder.h"
#include "desktop/service/calls/chat_calls.h"
#include "desktop/service/calls/chat_commands.h"
#include "desktop/service/calls/inbox.h"
#include "desktop/service/calls/session_calls.h"
#include "desktop/service/calls/social_calls.h"
#include "desktop/video/share_targets.h"

namespace hv::shell {
class App;
}

namespace hv::bridge {

// The chat's own writers live with the chat commands.
using service::chat_file_serialize;
using service::chat_message_serialize;

nlohmann::json user_serialize(const records::User& user);
nlohmann::json session_allowed_serialize(const records::SessionAllowed& allowed);
nlohmann::json session_broadcast_part_serialize(const records::SessionBroadcast& broadcast);
nlohmann::json session_info_serialize(const records::SessionInfo& info);
nlohmann::json invite_serialize(const service::SessionInvite& invite);
nlohmann::json session_list_serialize(const service::SessionList& list);
nlohmann::json reminder_serialize(const service::SessionReminder& reminder);
nlohmann::json privacy_serialize(const service::PrivacySettings& privacy);
nlohmann::json rec_status_serialize(const recording::RecStatus& status);
nlohmann::json chat_upload_reply_serialize(const service::ChatChunkReply& reply);

// Only this many contacts get their picture looked up.
inline constexpr size_t kContactAvatarLookups = 60;

// One invite of the invites list: the invite with the inviter's picture as a
// data address; "owner" keeps the picture address the service sent.
nlohmann::json invite_item(shell::App& app, const service::SessionInvite& invite);
// The invite with "from" and "owner" as member objects with pictures.
void inbox_invites_to_json(shell::App& app, std::span<const service::SessionInvite> invites, nlohmann::json& out);
// {"sent_at", "user": member object}.
void contact_requests_to_json(shell::App& app, std::span<const service::ContactRequest> requests,
                              nlohmann::json& out);
// The member object with "invites".
void contacts_to_json(shell::App& app, std::span<const service::Contact> contacts, nlohmann::json& out);
// The member object with "blocked_at".
void blocks_to_json(shell::App& app, std::span<const service::BlockedMember> blocks, nlohmann::json& out);

// {"id", "name", "width", "height", "x", "y", "w", "h", "primary", "window", "app"} in this order.
nlohmann::ordered_json capture_source_entry(const video::CaptureSource& source);
// {"id", "name", "pid"} in this order.
nlohmann::ordered_json sound_app_entry(const audio::SoundApp& app);

}  // namespace hv::bridge
