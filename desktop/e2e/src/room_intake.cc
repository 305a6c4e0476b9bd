// The room's intake from the relay: handshakes (with the crash breadcrumb
// that guards them) and the control channel.

#include "base/utf8.h"
#include "desktop/e2e/breadcrumb.h"
#include "desktop/e2e/control.h"
#include "desktop/e2e/peer_input_guard.h"
#include "desktop/e2e/room.h"
#include "desktop/e2e/src/crypto.h"
#include "desktop/e2e/src/room_time.h"

namespace hv::e2e {
namespace {

Bytes control(uint8_t op, uint64_t epoch, std::string_view payload) {
  return control_encode(op, epoch, as_bytes(payload));
}

// Hashes the group info as exported at this moment; the result is what a vote carries. A failed
// export or hash gives nullopt, and both callers then send no vote at all.
std::optional<Bytes> group_info_digest(const E2eRoom& room) {
  auto info = room_export_group_info(room.mls);
  if (!info) return std::nullopt;
  Bytes digest(32);
  if (!crypto::sha256({*info}, digest.data())) return std::nullopt;
  return digest;
}

// nullopt means there is no group, which differs from epoch 0 of a group just started, so callers
// must keep the two apart.
std::optional<uint64_t> epoch_of(const E2eRoom& room) {
  if (!room.mls.group) return std::nullopt;
  return room.mls.group->epoch();
}

}  // namespace

// Reads what an earlier run left at the path before this room starts writing there itself. A
// breadcrumb with another sid is ignored, so it can't make this room refuse a handshake.
void room_set_breadcrumb(E2eRoom& room, const std::filesystem::path& path) {
  if (auto b = breadcrumb_read(path); b && b->sid == room.config.sid) room.crashed_digest = b->h;
  room.breadcrumb = path;
}

RoomOutputs room_take_handshake(E2eRoom& room, uint64_t e, ByteSpan handshake, Instant now) {
  const Digest16 digest = handshake_digest(handshake);
  // This must come before the breadcrumb is written and before the commit is parsed: a handshake
  // that matches the digest from the earlier run is answered with a refusal and never reaches the
  // check again.
  if (room.crashed_digest && crypto::ct_equal(*room.crashed_digest, digest)) {
    return {SendControl{control(kOpHandshakeRefused, e, "crashed us before")}};
  }
  // The breadcrumb is on disk only while the probe and the check run. If the process dies in
  // between, it stays behind and room_set_breadcrumb finds it on the next start; clearing it
  // earlier would lose the culprit.
  if (room.breadcrumb) breadcrumb_write(*room.breadcrumb, room.config.sid, e, 0, handshake);
  if (room.config.intake_probe) room.config.intake_probe(handshake);
  CheckOutcome outcome = room_check_commit(room.mls, handshake);
  if (room.breadcrumb) breadcrumb_clear(*room.breadcrumb);
  RoomOutputs out;
  switch (outcome.kind) {
    case CheckOutcome::Kind::kFailed: {
      const E2eError& err = outcome.error;
      if (err.kind == E2eErrorKind::kNoGroup || (err.kind == E2eErrorKind::kRules && err.text == "not in the group yet")) {
        return {};
      }
      // The others are in the epoch our lost commit made, which we can't
      // enter, or in the group the relay kept instead of the one we started:
      // join again (the new leaf replaces an old one).
      if (err == kOwnCommitGivenUp || err == kOtherGroupStarted) {
        room_reset(room);
        return room_request_join(room, now);
      }
      // A refusal is sent only when the failed handshake was meant for the epoch we are in.
      // Without a group the comparison with nullopt also differs, so a stale or early handshake is
      // dropped without an alert.
      if (epoch_of(room) != e) return {};
      const bool refused = err.kind == E2eErrorKind::kRefused;
      out.push_back(SendControl{control(kOpHandshakeRefused, e, refused ? "invalid" : err.text)});
      out.push_back(AlertOutput{RoomAlert::kInvalidKey, std::nullopt,
                                std::string(refused ? std::string_view("invalid commit") : err.text)});
      return out;
    }
    case CheckOutcome::Kind::kRemoved:
      room_reset(room);
      // Removed for absence while back on the relay: join again as after
      // the relay's 0x84 without a group (the tick sends the request). A
      // member the service removed stays out.
      if (outcome.for_absence && room.relay_synced) room.join_retry_at = now + room.join_backoff;
      return {AlertOutput{RoomAlert::kRemoved}};
    case CheckOutcome::Kind::kOwnApplied:
    case CheckOutcome::Kind::kApplied: {
      const CommitSummary& s = outcome.summary;
      // Moving from an optional leaves it engaged, so the reset is needed to really empty the
      // stash. When the applied commit is ours, the stashed ticket becomes the room's ticket text;
      // when it is another member's, the stash goes back and waits.
      std::optional<std::string> stashed = std::move(room.stashed_ticket);
      room.stashed_ticket.reset();
      if (outcome.kind == CheckOutcome::Kind::kOwnApplied) {
        if (stashed) room.mls.ticket_text = std::move(*stashed);
      } else {
        room.stashed_ticket = std::move(stashed);
      }
      // Any applied commit ends the wait for our own, since the epoch it was built for is over.
      // Left set, this would keep commit_attempt from sending anything until the tick times it
      // out.
      room.commit_pending_since.reset();
      if (outcome.kind == CheckOutcome::Kind::kOwnApplied) {
        // Only the member whose commit was applied publishes the new group info and reports the
        // removals, so the relay gets them once and not from each receiver.
        if (auto info = room_export_group_info(room.mls)) {
          out.push_back(SendControl{control_encode(kOpPublishGroupInfo, s.epoch, *info)});
        }
        for (uint64_t uid : s.statement_removed) out.push_back(ReportRemoved{uid, s.epoch});
      }
      // The epoch must be entered before the next commit is planned: room_plan_commit then works
      // on the new member table and finds removals that are still open.
      append(out, room_enter_epoch(room, now, !s.added.empty()));
      room_plan_commit(room, now);
      return out;
    }
  }
  return out;
}

// Runs the dispatch inside the peer input guard. When the guard reports failure, whatever the
// dispatch had gathered is dropped and the room resets and joins again; bytes that don't decode
// are ignored without touching the room.
RoomOutputs room_control_in(E2eRoom& room, ByteSpan bytes, Instant now) {
  auto msg = control_decode(bytes);
  if (!msg) return {};
  const Bytes payload(msg->payload.begin(), msg->payload.end());
  RoomOutputs out;
  if (!e2e_handle_peer_input([&] { out = room_control_dispatch(room, msg->op, msg->epoch, payload, now); })) {
    return room_recover(room, now);
  }
  return out;
}

RoomOutputs room_control_dispatch(E2eRoom& room, uint8_t op, uint64_t e, ByteSpan payload, Instant now) {
  const std::optional<uint64_t> current = epoch_of(room);
  switch (op) {
    case kOpHandshake:
      return room_take_handshake(room, e, payload, now);
    case kOpGroupInfo: {
      // With a group in place this answer to a join is out of date. An empty payload means the
      // relay has no group to offer, so this member starts one; otherwise the info is turned into
      // a commit that joins it.
      if (room.mls.group) return {};
      if (payload.empty()) return room_start_group(room, now);
      auto commit = room_check_group_info(room.mls, payload, *room.config.random);
      if (!commit) {
        return {SendControl{control_encode(kOpGroupInfoRefused, e, {})},
                AlertOutput{RoomAlert::kInvalidKey, std::nullopt, "group info"}};
      }
      return {SendControl{control_encode(kOpCommit, e, *commit)}};
    }
    case kOpHandshakeLog: {
      auto log = handshake_log_decode(payload);
      if (!log) return {};
      RoomOutputs out;
      for (const LoggedHandshake& entry : *log) {
        // The epoch is read anew for each entry because an applied handshake moves the group on.
        // At epoch 5 with a log of 4, 5 and 6, entry 4 is skipped, 5 is applied, and 6 then
        // matches. A reset halfway through makes the rest fall out.
        if (room.mls.group && entry.epoch == room.mls.group->epoch()) {
          append(out, room_take_handshake(room, entry.epoch, entry.handshake, now));
        }
      }
      return out;
    }
    case kOpRelayEpoch:
      // The relay's epoch message drops our unconfirmed commit first. Then a room without a group
      // schedules a join, a room behind asks for the log from its own epoch (at 3 with the relay
      // at 5 it sends 3), and a room level or ahead does nothing.
      room_discard_pending(room.mls);
      room.commit_pending_since.reset();
      if (!current) {
        room.join_retry_at = now + room.join_backoff;
        return {};
      }
      if (*current < e) return {SendControl{control_encode(kOpLogRequest, *current, {})}};
      return {};
    case kOpRestartAbove:
      // Acts only when we are exactly one epoch above the one named: for e = 7 a room at 8 resets
      // and joins again, while rooms at 7 or 9 ignore it.
      if (!current || *current != e + 1) return {};
      room_reset(room);
      return room_request_join(room, now);
    case kOpGroupInfoRequest: {
      if (!current || *current != e) return {};
      auto info = room_export_group_info(room.mls);
      if (!info) return {};
      return {SendControl{control_encode(kOpPublishGroupInfo, e, *info)}};
    }
    case kOpVoteRequest: {
      auto digest = group_info_digest(room);
      if (!digest) return {};
      return {SendControl{control_encode(kOpVote, *current, *digest)}};
    }
    case kOpStatement:
      // The payload is checked as UTF-8 before it is handed on as text to the statement parser.
      if (!utf8_valid(as_chars(payload))) return {};
      return room_take_statement(room, as_chars(payload), now);
    case kOpRestart:
      room_reset(room);
      return room_request_join(room, now);
    default:
      return {};
  }
}

// Brings the room in line with the relay after a link is made. No group leads to a join, a vote
// request is answered before epochs are compared, a room behind asks for the log, and an equal
// epoch needs nothing.
RoomOutputs room_relay_sync(E2eRoom& room, std::optional<uint64_t> relay_epoch, bool vote, Instant now) {
  room.relay_synced = true;
  room_note_relinked(room);
  if (!room.mls.group) return room_request_join(room, now);
  const uint64_t current = room.mls.group->epoch();
  if (vote) {
    auto digest = group_info_digest(room);
    if (!digest) return {};
    return {SendControl{control_encode(kOpVote, current, *digest)}};
  }
  if (relay_epoch) {
    if (current < *relay_epoch) return {SendControl{control_encode(kOpLogRequest, current, {})}};
    if (current == *relay_epoch) return {};
  }
  // Reached when the relay named no epoch or one below ours. The log can't bring the two together
  // then, so the group is given up and joined anew.
  room_reset(room);
  return room_request_join(room, now);
}

RoomOutputs room_start_group(E2eRoom& room, Instant now) {
  room.relay_synced = true;
  std::array<uint8_t, 16> suffix;
  room.config.random->fill(suffix);
  auto info = room_create_group(room.mls, suffix, room.config.room_cap, *room.config.random);
  if (!info) return {};
  // A new group begins at epoch 0, and its info is published ahead of the messages that entering
  // the epoch produces.
  RoomOutputs out = {SendControl{control_encode(kOpPublishGroupInfo, 0, *info)}};
  append(out, room_enter_epoch(room, now, false));
  return out;
}

}  // namespace hv::e2e
