/*
 * Turns service, session, recorder and capture records into JSON replies. The serialize functions
 * copy a record field by field and look nothing up, while the functions that take the App also
 * replace avatars through avatar_data_url or user_to_json. Those with an `out` parameter append to
 * the caller's array, in input order, and leave earlier entries alone. Absent optional records are
 * written as null, so a reader finds the same keys whether or not the value exists.
 */
#include "desktop/bridge/reply_writers.h"

#include <nlohmann/json.hpp>

#include <algorithm>

#include "desktop/shell/member_view.h"

namespace hv::bridge {
namespace {

using nlohmann::json;

// The writer runs only when there is a value, so it can take a plain reference and need not handle
// absence itself.
template <class T, class Write>
json optional_of(const std::optional<T>& value, Write write) {
  return value ? write(*value) : json(nullptr);
}

// An empty vector gives [] and not null, because `out` starts as an array before anything is
// pushed.
template <class T, class Write>
json array_of(const std::vector<T>& items, Write write) {
  json out = json::array();
  for (const T& item : items) out.push_back(write(item));
  return out;
}

}  // namespace

json user_serialize(const records::User& u) {
  return json{{"name", u.name}, {"handle", u.handle}, {"uid", u.uid}, {"avatar", u.avatar}};
}

json session_allowed_serialize(const records::SessionAllowed& a) {
  return json{{"daw_audio", a.daw_audio}, {"mic", a.mic}, {"camera", a.camera}, {"screen", a.screen},
              {"control", a.control}};
}

json session_broadcast_part_serialize(const records::SessionBroadcast& b) {
  return json{{"live", b.live}, {"id", b.id}, {"page", b.page}, {"started_at", b.started_at}};
}

// The owner, the invite address, the allowed set and the broadcast may each be missing from the
// record; they then appear as null. The owner's avatar goes out as it stands in the record, so a
// caller that wants a picture must replace it beforehand, as cmd_list_sessions does.
json session_info_serialize(const records::SessionInfo& s) {
  return json{{"sid", s.sid},
              {"title", s.title},
              {"role", s.role},
              {"owner", optional_of(s.owner, user_serialize)},
              {"members", s.members},
              {"live", s.live},
              {"invite_url", s.invite_url ? json(*s.invite_url) : json(nullptr)},
              {"status", s.status},
              {"starts_at", s.starts_at},
              {"duration_min", s.duration_min},
              {"open_door", s.open_door},
              {"stranger", s.stranger},
              {"ready", s.ready},
              {"allowed", optional_of(s.allowed, session_allowed_serialize)},
              {"files", s.files},
              {"relay_epoch", s.relay_epoch},
              {"broadcast", optional_of(s.broadcast, session_broadcast_part_serialize)}};
}

// Both people carry the avatar value found in the record. invite_item and inbox_invites_to_json
// start from this object and overwrite the parts they want with pictures.
json invite_serialize(const service::SessionInvite& i) {
  return json{{"sid", i.sid},
              {"title", i.title},
              {"role", i.role},
              {"from", user_serialize(i.from)},
              {"at", i.at},
              {"live", i.live},
              {"members", i.members},
              {"owner", user_serialize(i.owner)},
              {"status", i.status},
              {"starts_at", i.starts_at},
              {"duration_min", i.duration_min},
              {"expires_at", i.expires_at}};
}

json session_list_serialize(const service::SessionList& l) {
  return json{{"user", user_serialize(l.user)},
              {"sessions", array_of(l.sessions, session_info_serialize)},
              {"invites", array_of(l.invites, invite_serialize)}};
}

json reminder_serialize(const service::SessionReminder& r) {
  return json{{"sid", r.sid}, {"title", r.title}, {"starts_at", r.starts_at}, {"starts_in", r.starts_in}};
}

json privacy_serialize(const service::PrivacySettings& p) {
  return json{
      {"session_invites", p.session_invites}, {"email_contacts", p.email_contacts}, {"email_sessions", p.email_sessions}};
}

json rec_status_serialize(const recording::RecStatus& s) {
  return json{{"on", s.on},       {"secs", s.secs},       {"bytes", s.bytes}, {"dir", s.dir},
              {"error", s.error}, {"dropped", s.dropped}, {"paused", s.paused}};
}

json chat_upload_reply_serialize(const service::ChatChunkReply& r) {
  return json{{"file", chat_file_serialize(r.file)}, {"message", optional_of(r.message, chat_message_serialize)}};
}

// Only the sender's avatar is looked up here; the owner's stays as invite_serialize wrote it.
// inbox_invites_to_json, by contrast, replaces both people.
json invite_item(shell::App& app, const service::SessionInvite& invite) {
  json entry = invite_serialize(invite);
  entry["from"]["avatar"] = shell::avatar_data_url(app, invite.from.avatar, invite.from.uid);
  return entry;
}

// `out` must be an array or null: push_back turns null into an array and throws on other JSON
// types. With no invites a null `out` therefore stays null.
void inbox_invites_to_json(shell::App& app, std::span<const service::SessionInvite> invites, json& out) {
  for (const service::SessionInvite& i : invites) {
    json entry = invite_serialize(i);
    // The assignment replaces the whole "from" object, not just its avatar, so its keys are those
    // user_to_json chooses.
    entry["from"] = shell::user_to_json(app, i.from);
    entry["owner"] = shell::user_to_json(app, i.owner);
    out.push_back(std::move(entry));
  }
}

void contact_requests_to_json(shell::App& app, std::span<const service::ContactRequest> requests, json& out) {
  for (const service::ContactRequest& r : requests) {
    out.push_back(json{{"user", shell::user_to_json(app, r.user)}, {"sent_at", r.sent_at}});
  }
}

void contacts_to_json(shell::App& app, std::span<const service::Contact> contacts, json& out) {
  for (size_t i = 0; i < contacts.size(); ++i) {
    const records::User& u = contacts[i].user;
    // Past the first 60 no picture is looked up, so a long list stays cheap.
    json entry = i < kContactAvatarLookups
                     ? shell::user_to_json(app, u)
                     : json{{"uid", u.uid}, {"name", u.name}, {"handle", u.handle}, {"avatar", ""}};
    // Set after the choice above, so entries with and without a looked-up picture both carry it.
    entry["invites"] = contacts[i].invites;
    out.push_back(std::move(entry));
  }
}

void blocks_to_json(shell::App& app, std::span<const service::BlockedMember> blocks, json& out) {
  for (const service::BlockedMember& b : blocks) {
    json entry = shell::user_to_json(app, b.user);
    entry["blocked_at"] = b.blocked_at;
    out.push_back(std::move(entry));
  }
}

// The ordered JSON type keeps the keys in the order written here, where plain json would sort them
// by name. Width and height are raised to at least 0 before the cast, since -1 cast to uint32_t
// would read as 4294967295.
nlohmann::ordered_json capture_source_entry(const video::CaptureSource& s) {
  return nlohmann::ordered_json{{"id", s.id},
                                {"name", s.name},
                                {"width", static_cast<uint32_t>(std::max(s.width, 0))},
                                {"height", static_cast<uint32_t>(std::max(s.height, 0))},
                                {"x", s.x},
                                {"y", s.y},
                                {"w", s.w},
                                {"h", s.h},
                                {"primary", s.primary},
                                {"window", s.window},
                                {"app", s.app}};
}

nlohmann::ordered_json sound_app_entry(const audio::SoundApp& a) {
  return nlohmann::ordered_json{{"id", a.id}, {"name", a.name}, {"pid", a.pid}};
}

}  // namespace hv::bridge
