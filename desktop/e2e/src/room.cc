/*
 * Sets up and resets a session's encrypted room and answers questions about it. Creation checks
 * the device's ticket before a room exists; a reset drops the group and the keys derived from it
 * but keeps identity and configuration, so the room can join again. The remaining functions read
 * the member table, manifest state and key ring, with a stream's kid leading to its leaf and the
 * leaf to a user.
 */
#include "desktop/e2e/room.h"

#include <algorithm>

#include "desktop/e2e/src/room_time.h"

namespace hv::e2e {

std::string_view room_alert_text(RoomAlert alert) {
  switch (alert) {
    case RoomAlert::kForgedStream:
      return "Somebody tried to insert audio as another member. That stream is muted for a moment.";
    case RoomAlert::kSenderError:
      return "An encryption error from one member's app: their stream is muted.";
    case RoomAlert::kIntegrity:
      return "Encryption check failed - the connection may be tampered with. Reconnecting encryption.";
    case RoomAlert::kRelayMisbehaves:
      return "The relay is not behaving: encryption stopped for this session.";
    case RoomAlert::kInvalidKey:
      return "Somebody tried to join or change the room with an invalid key; it was refused.";
    case RoomAlert::kRemoved:
      return "You were removed from the encrypted room.";
    case RoomAlert::kContained:
      return "An invalid message from the room was ignored; encryption restarted.";
  }
  // Reached only by a value outside the enumerators. With no default case, compilers can warn when
  // a new alert lacks its text.
  return {};
}

std::string_view room_state_text(RoomState state) {
  switch (state) {
    case RoomState::kJoining:
      return "joining";
    case RoomState::kEncrypted:
      return "encrypted";
    case RoomState::kStopped:
      return "stopped";
  }
  return {};
}

Result<E2eRoom, E2eError> room_new(RoomConfig config, const DeviceSigningKey& identity, std::string ticket) {
  auto mls = room_setup_identity(identity, config.own_uid, config.own_did, std::move(ticket), config.keys,
                                 config.app);
  if (!mls) return mls.error();
  // setup has already matched the ticket to user, device and key; this adds the session, so a
  // ticket for another session is refused.
  if (mls->sid != config.sid) return rules("ticket is not for this device");
  if (config.random == nullptr) config.random = &SystemRandom::instance();
  // config is moved from here, so anything that reads it has to come earlier.
  E2eRoom room{std::move(config), identity, std::move(*mls)};
  room.manifests = manifest_state_new();
  return room;
}

// Returns to the joining state. Manifest state, evidence, presence, recording flags and the
// previous security code are left alone, so a caller that wants those gone must clear them
// separately.
void room_reset(E2eRoom& room) {
  room_reset_group(room.mls);
  sframe_receiver_clear(room.key_ring);
  room.class_senders.clear();
  room.kid_slots.clear();
  room.daw_kids.clear();
  room.outbox.reset();
  room.epoch_secret.reset();
  room.commit_pending_since.reset();
  room.security_code.reset();
  room.state = RoomState::kJoining;
}

RoomView room_view(const E2eRoom& room, Instant now) {
  RoomView v;
  v.in_group = room.mls.group.has_value();
  if (room.mls.group) v.epoch = room.mls.group->epoch();
  std::map<uint64_t, RoomViewMember> members;
  for (const RoomMember& m : room.mls.members) {
    // Groups leaves by user: try_emplace keeps the app and role of the user's first leaf, and
    // later leaves only raise the count. A user on two devices appears once with leaves at 2.
    auto [it, fresh] = members.try_emplace(m.user_id, RoomViewMember{m.user_id, m.leaf_ext.app, m.ticket.role, 0});
    ++it->second.leaves;
  }
  for (auto& [uid, m] : members) v.members.push_back(m);
  auto add_once = [](std::vector<uint64_t>& list, uint64_t id) {
    if (std::find(list.begin(), list.end(), id) == list.end()) list.push_back(id);
  };
  for (const auto& [kid, stream] : room.manifests.streams) {
    // Only streams heard within the last 3 seconds count, both ends included, so a silent stream's
    // old status doesn't linger in the view. A last frame later than now isn't heard either.
    const bool heard = stream.last_frame && now >= *stream.last_frame &&
                       now - *stream.last_frame <= std::chrono::seconds(3);
    if (!heard) continue;
    const StreamStatus status = manifest_state_status(room.manifests, kid, now);
    const RoomMember* sender = member_table_find(room.mls.members, kid_leaf(kid));
    // A stream can outlast its sender's leaf, and then there is no user to report.
    if (!sender) continue;
    // A user may have several streams, hence add_once.
    if (status == StreamStatus::kMuted) add_once(v.muted, sender->user_id);
    if (status == StreamStatus::kNotVerified) add_once(v.unverified, sender->user_id);
  }
  for (uint64_t id : room.present) {
    // Waiting means present in the session but with no leaf in the tree yet.
    if (!members.count(id)) v.waiting.push_back(id);
  }
  for (const auto& [uid, on] : room.recording) {
    // A recording flag may remain for somebody who has left, so membership is checked as well.
    if (on && members.count(uid)) v.recording.push_back(uid);
  }
  v.security_code = room.security_code;
  if (room.previous_code) v.previous_code = room.previous_code->first;
  v.state = room_state_text(room.state);
  return v;
}

std::map<uint64_t, std::vector<uint32_t>> room_member_leaves(const E2eRoom& room) {
  std::map<uint64_t, std::vector<uint32_t>> out;
  for (const RoomMember& m : room.mls.members) out[m.user_id].push_back(m.leaf);
  return out;
}

std::optional<OwnKeys> room_own_keys(E2eRoom& room) {
  if (!room.mls.group) return std::nullopt;
  OwnKeys keys{room.mls.group->own_leaf(), sframe_export_class_secrets(room.key_ring, 1)};
  // A group without exportable class secrets counts as having no keys, so callers never get an
  // empty set.
  if (keys.class1.empty()) return std::nullopt;
  return keys;
}

std::optional<std::pair<uint64_t, std::vector<SframeKid>>> room_daw_streams(const E2eRoom& room) {
  // The epoch secret marks whether keys exist; only the second half of its pair is handed out,
  // never the secret's first half.
  if (!room.epoch_secret) return std::nullopt;
  return std::make_pair(room.epoch_secret->second, room.daw_kids);
}

uint8_t room_kid_verdict(const E2eRoom& room, SframeKid kid, Instant now) {
  // A leaf without a member gives 2 before manifest state is consulted. Other results are the
  // numeric StreamStatus value, so reordering that enum changes what callers receive.
  if (!member_table_find(room.mls.members, kid_leaf(kid))) return 2;
  return static_cast<uint8_t>(manifest_state_status(room.manifests, kid, now));
}

std::optional<uint32_t> room_own_leaf(const E2eRoom& room) {
  if (!room.mls.group) return std::nullopt;
  return room.mls.group->own_leaf();
}

std::optional<ReportEvidenceContent> room_report_keys(const E2eRoom& room, uint64_t user_id) {
  if (!room.evidence || !room.evidence->subject) return std::nullopt;
  const uint32_t leaf = room.evidence->subject->leaf;
  const RoomMember* subject = member_table_find(room.mls.members, leaf);
  // MLS can give a freed leaf to a newcomer, so the leaf's present owner must be the reported
  // user; otherwise one member's evidence could be exported under another's name. A subject who
  // has left the table yields nothing.
  const bool is_subject = subject && subject->user_id == user_id;
  if (!is_subject) return std::nullopt;
  return report_evidence_export(*room.evidence);
}

}  // namespace hv::e2e
