/*
 * Decides whether a handshake commit may change a room's group, and opens and seals its
 * application messages. A commit is applied to a copy of the MLS group, the resulting tree is
 * turned into a member table, and that table is compared with the old one. Removals need evidence
 * taken from the commit's authenticated data or from ticket times. The group and member table are
 * replaced together once the checks pass, so a refused commit leaves the old epoch in use.
 */
#include "desktop/e2e/commit_rules.h"

#include <algorithm>
#include <limits>

#include "desktop/e2e/src/crypto.h"
#include "desktop/e2e/src/leaf_list.h"

namespace hv::e2e {
namespace {

using Table = std::vector<RoomMember>;

// Ticket and leaf extension are left out on purpose: a member that changes only those shows up as
// an update, while a new signature key shows up as a removal plus an addition.
bool same_member(const RoomMember& a, const RoomMember& b) {
  return a.leaf == b.leaf && a.user_id == b.user_id && a.device_id == b.device_id &&
         crypto::ct_equal(a.signature_key, b.signature_key);
}

Result<CommitAd, E2eError> read_ad(ByteSpan ad) {
  // A commit without authenticated data is valid and simply carries no evidence.
  if (ad.empty()) return CommitAd{};
  return commit_ad_read(ad);
}

bool open_door_stranger(const Ticket& t) { return t.door && !t.lock.empty(); }

CheckOutcome failed(E2eError e) { return {CheckOutcome::Kind::kFailed, {}, e}; }

// Members that ask an empty relay at once are each told to start the group;
// the relay orders joins into one start only. A member alone in a group it
// started loses nothing by joining the one the relay kept; a group with
// others in it never gives way to another.
bool lost_the_start(const RoomGroup& room, const mls::MlsMessage& message) {
  if (room.group->members().size() != 1) return false;
  const std::optional<Bytes> id = mls::message_group_id(message);
  // An empty suffix gives the prefix shared by this session's group ids. The other id must start
  // with it and be exactly kGroupIdSuffixLen longer.
  const Bytes prefix = room_group_id(room.sid, {});
  return id && *id != room.group->group_id() && id->size() == prefix.size() + kGroupIdSuffixLen &&
         std::equal(prefix.begin(), prefix.end(), id->begin());
}

}  // namespace

// Group time is the newest issue time among the members' tickets, not a local clock, so members
// holding the same table agree on which tickets have expired. An empty table gives 0.
uint64_t group_time(const Table& table) {
  uint64_t t = 0;
  for (const RoomMember& m : table) t = std::max(t, m.ticket.iat);
  return t;
}

bool ticket_expired(const Ticket& ticket, uint64_t group_time) {
  const uint64_t max = std::numeric_limits<uint64_t>::max();
  // The sum saturates instead of wrapping, so a huge exp never looks expired. The bound is
  // inclusive: a ticket whose exp plus grace equals the group time still holds.
  const uint64_t until = ticket.exp > max - kTicketGraceSeconds ? max : ticket.exp + kTicketGraceSeconds;
  return until < group_time;
}

// Sorts the difference between the two tables into removed, added and changed members, checks what
// this kind of commit may do, then finds a reason for each removal. The first broken rule returns
// an error; the caller's table is never modified.
Result<CheckedCommit, E2eError> commit_rules_check(const Table& old_table, const std::vector<mls::Member>& new_tree,
                                                   const HvPolicy& policy, const SiteKeys& keys, uint32_t committer,
                                                   bool external, ByteSpan ad_bytes, uint64_t epoch,
                                                   TicketCache* cache) {
  auto built = member_table_build(new_tree, policy, keys, cache);
  if (!built) return built.error();
  const Table& new_table = *built;
  auto ad = read_ad(ad_bytes);
  if (!ad) return ad.error();
  // Both tables count, so a newcomer can move time forward: with old tickets issued up to 100 and
  // a joiner's at 500, expiry is judged at 500 for everyone in this commit.
  const uint64_t now = std::max(group_time(old_table), group_time(new_table));

  std::vector<const RoomMember*> removed, added;
  std::vector<std::pair<const RoomMember*, const RoomMember*>> changed;
  for (const RoomMember& o : old_table) {
    const auto it = std::find_if(new_table.begin(), new_table.end(), [&](const RoomMember& n) { return same_member(o, n); });
    // A device that rejoins into its old leaf with the same signature key would match its old
    // entry. Treating it as both removed and added keeps the rule of exactly one addition true for
    // external commits.
    const bool replaced = external && o.leaf == committer;
    if (it == new_table.end() || replaced) {
      removed.push_back(&o);
    } else if (!(it->leaf_ext == o.leaf_ext)) {
      changed.emplace_back(&o, &*it);
    }
  }
  for (const RoomMember& n : new_table) {
    const bool existed =
        std::any_of(old_table.begin(), old_table.end(), [&](const RoomMember& o) { return same_member(o, n); });
    if (!existed || (external && n.leaf == committer)) added.push_back(&n);
  }

  const RoomMember* committer_new = member_table_find(new_table, committer);
  if (committer_new == nullptr) return rules("committer not in the new tree");
  if (!external) {
    if (!added.empty()) return rules("members can't add leaves (joins are external commits)");
    // Another member's signature key change is not in this list; it appears as an addition and was
    // refused above.
    for (const auto& [o, n] : changed) {
      if (n->leaf != committer) return rules("commit changed another member's leaf");
    }
  } else {
    if (added.size() != 1 || added[0]->leaf != committer) return rules("external commit must add exactly its committer");
    // No removal is a first join; one removal must be the same user and device, which is a resync.
    if (removed.size() > 1 ||
        (removed.size() == 1 &&
         (removed[0]->user_id != committer_new->user_id || removed[0]->device_id != committer_new->device_id))) {
      return rules("external commit may only replace its own old leaf");
    }
    if (!changed.empty()) return rules("external commit changed another leaf");
  }

  CheckedCommit out;
  CommitSummary& s = out.summary;
  for (const RoomMember* a : added) {
    if (ticket_expired(a->ticket, now)) return rules("joiner ticket expired in group time");
    s.added.emplace_back(a->leaf, a->user_id);
  }
  const auto committer_old_it = std::find_if(old_table.begin(), old_table.end(),
                                             [&](const RoomMember& o) { return same_member(o, *committer_new); });
  // Null for a newcomer, and also when the committer's signature key differs from the old table's.
  const RoomMember* committer_old = committer_old_it == old_table.end() ? nullptr : &*committer_old_it;
  for (const auto& [o, n] : changed) {
    // Issue time and pr may stay equal or grow, while role and door must not change. This stops a
    // leaf from going back to an older ticket or lowering its count of presence removals.
    if (n->ticket.iat < o->ticket.iat || n->ticket.role != o->ticket.role || n->ticket.door != o->ticket.door ||
        n->leaf_ext.pr < o->leaf_ext.pr) {
      return rules("leaf update went backwards");
    }
    if (ticket_expired(n->ticket, now)) return rules("updated ticket expired");
    s.updated.push_back(n->leaf);
  }

  std::optional<Statement> statement;
  if (ad->stmt) {
    auto st = e2e_statement_parse(keys, *ad->stmt);
    if (!st) return st.error();
    statement = std::move(*st);
  }
  std::vector<Revoke> revokes;
  for (const std::string& text : ad->rev) {
    auto r = e2e_keylog_parse(keys, text);
    if (!r) return r.error();
    revokes.push_back(std::move(*r));
  }

  // The elected remover is the smallest old leaf that this commit keeps: with leaves 0, 1 and 2
  // and leaf 0 removed, it is leaf 1. The search compares addresses, which works because removed
  // points into old_table.
  std::optional<uint32_t> elected;
  for (const RoomMember& o : old_table) {
    if (std::find(removed.begin(), removed.end(), &o) == removed.end()) {
      elected = elected ? std::min(*elected, o.leaf) : o.leaf;
    }
  }
  uint32_t presence = 0;
  for (const RoomMember* r : removed) {
    std::string_view reason;
    // The order fixes which reason is reported when several hold. Presence comes last since it is
    // the weakest evidence: it rests on the committer's own claim, so it also requires the elected
    // committer and uses up the cap below.
    if (external && r->user_id == committer_new->user_id && r->device_id == committer_new->device_id) {
      reason = "resync";
    } else if (statement && statement_voids_ticket(*statement, r->ticket)) {
      reason = "statement";
      s.statement_removed.push_back(r->user_id);
    } else if (std::any_of(revokes.begin(), revokes.end(),
                           [&](const Revoke& v) { return revoke_names_ticket(v, r->ticket); })) {
      reason = "revoked";
    } else if (ticket_expired(r->ticket, now)) {
      reason = "expired";
    } else if (!external && leaf_list_contains(ad->pres, r->leaf) && elected && *elected == committer) {
      reason = "presence";
      ++presence;
    } else {
      return rules("removal without evidence");
    }
    s.removals.push_back({r->user_id, r->leaf, reason});
  }
  // This refuses the commit even when each removal has valid evidence; resyncs are external and so
  // exempt.
  if (!external && !s.removals.empty() && open_door_stranger(committer_new->ticket)) {
    return rules("an Open Door stranger may not remove members");
  }
  if (presence > 0) {
    if (committer_old == nullptr) return rules("presence remover not in the old tree");
    // The committer's pr must rise by exactly the number of presence removals: from 2, removing
    // two absent members requires 4. The sum is 64-bit, so it can't wrap before the cap is tested.
    const uint64_t want = uint64_t(committer_old->leaf_ext.pr) + presence;
    if (committer_new->leaf_ext.pr != want || want > kMaxPresenceRemovals) return rules("presence removal cap");
  }
  s.epoch = epoch;
  s.committer = committer;
  s.external = external;
  out.table = std::move(*built);
  return out;
}

// Judges a commit that removes this device, using just the old table, since the new tree is out of
// reach for a removed member. True means removed for absence, false means removed for another
// accepted reason, and an error means the removal had no evidence.
Result<bool, E2eError> self_removal_check(const Table& old_table, uint32_t own_leaf, const SiteKeys& keys,
                                    uint32_t committer, bool external, ByteSpan ad_bytes,
                                    const std::vector<uint32_t>& removed) {
  const RoomMember* own = member_table_find(old_table, own_leaf);
  if (own == nullptr) return rules("not in the old tree");
  auto ad = read_ad(ad_bytes);
  if (!ad) return ad.error();
  if (external) return false;
  const RoomMember* by = member_table_find(old_table, committer);
  if (by == nullptr) return rules("committer unknown");
  if (open_door_stranger(by->ticket)) return rules("an Open Door stranger may not remove members");
  const uint64_t now = group_time(old_table);
  if (ad->stmt) {
    auto st = e2e_statement_parse(keys, *ad->stmt);
    if (!st) return st.error();
    // Stronger evidence is tried first, so a member who is both voided and listed as absent is not
    // reported as absent.
    if (statement_voids_ticket(*st, own->ticket)) return false;
  }
  for (const std::string& text : ad->rev) {
    auto r = e2e_keylog_parse(keys, text);
    if (!r) return r.error();
    if (revoke_names_ticket(*r, own->ticket)) return false;
  }
  if (ticket_expired(own->ticket, now)) return false;
  // The elected remover is the smallest leaf the commit keeps, as every
  // remaining member computes it.
  std::optional<uint32_t> elected;
  for (const RoomMember& o : old_table) {
    if (o.leaf == own_leaf || leaf_list_contains(removed, o.leaf)) continue;
    elected = elected ? std::min(*elected, o.leaf) : o.leaf;
  }
  // The committer's new leaf can't be seen here, so the exact pr step is not checked. The test is
  // that its old value leaves room for at least one more removal.
  if (leaf_list_contains(ad->pres, own_leaf) && elected == committer && by->leaf_ext.pr <= kMaxPresenceRemovals - 1) {
    return true;
  }
  return rules("removal without evidence");
}

// Handles one handshake message in order: a join awaiting its echo, then an own commit awaiting
// its echo, then a commit from another member. Failures are returned as outcomes.
CheckOutcome room_check_commit(RoomGroup& room, ByteSpan message) {
  if (message.size() > kMaxHandshakeLen) return failed(malformed("handshake size"));
  if (room.pending_join) {
    mls::ExternalJoin join = std::move(*room.pending_join);
    room.pending_join.reset();
    if (!crypto::ct_equal(message, join.commit)) {
      // The join is put back, so other commits arriving before our own echo are refused without
      // losing it.
      room.pending_join = std::move(join);
      return failed(rules("not in the group yet"));
    }
    // The member table was staged with the join, so it is installed without running the commit
    // rules here.
    room.members = std::move(room.pending_join_members);
    room.pending_join_members.clear();
    room.group = std::move(join.group);
    room.pending_commit.reset();
    CheckOutcome out{CheckOutcome::Kind::kOwnApplied};
    const uint32_t own = room.group->own_leaf();
    out.summary.added = {{own, room.own_uid}};
    out.summary.epoch = room.group->epoch();
    out.summary.committer = own;
    out.summary.external = true;
    return out;
  }
  if (!room.group) return failed(kNoGroupError);
  if (room.pending_commit) {
    const Bytes pending = std::move(*room.pending_commit);
    // The pending commit is dropped whatever arrives: either this message is its echo, or another
    // commit came first and ours no longer fits the epoch.
    room.pending_commit.reset();
    if (crypto::ct_equal(message, pending)) {
      // Applied to a copy: the group moves on only when the rules pass, so a
      // refused own commit leaves the old epoch, as at every other member.
      mls::Group next = *room.group;
      // Must follow the copy above: next still holds the pending commit to apply, while the room's
      // group gives it up even if the rules then refuse it.
      room.group->clear_pending_commit();
      auto info = next.apply_pending_commit();
      if (!info) return failed(kRefusedError);
      auto policy = hv_policy_read(next.context_extensions());
      if (!policy) return failed(policy.error());
      const uint32_t own = next.own_leaf();
      auto checked = commit_rules_check(room.members, next.members(), *policy, room.keys, own, false,
                                        info->authenticated_data, info->epoch, &room.tickets);
      if (!checked) return failed(checked.error());
      room.members = std::move(checked->table);
      room.group = std::move(next);
      if (const RoomMember* me = member_table_find(room.members, own)) room.pr = me->leaf_ext.pr;
      return {CheckOutcome::Kind::kOwnApplied, std::move(checked->summary)};
    }
    room.group->clear_pending_commit();
  }
  auto decoded = mls::decode_message(message);
  if (!decoded) return failed(malformed("handshake"));
  if (const auto* pm = std::get_if<mls::PublicMessage>(&decoded->body);
      pm != nullptr && !std::holds_alternative<mls::Commit>(pm->content.content)) {
    return failed(rules("only commits on the handshake path"));
  } else if (pm != nullptr && pm->content.sender.type == mls::SenderType::kMember &&
             pm->content.sender.index == room.group->own_leaf() && pm->content.epoch == room.group->epoch()) {
    // Our own commit, whose echo came after we gave it up: its new epoch's
    // secrets are gone with the pending state.
    return failed(kOwnCommitGivenUp);
  }
  if (lost_the_start(room, *decoded)) return failed(kOtherGroupStarted);
  auto current = hv_policy_read(room.group->context_extensions());
  if (!current) return failed(current.error());
  mls::Group next = *room.group;
  auto info = next.process_commit(message);
  if (!info) return failed(kRefusedError);
  // Checked before the new tree is read. With evidence, the group and member table are dropped;
  // without it, the room stays in its old epoch.
  if (info->removed_self) {
    auto st = self_removal_check(room.members, room.group->own_leaf(), room.keys, info->committer, info->external,
                                 info->authenticated_data, info->removed);
    if (!st) return failed(st.error());
    room.group.reset();
    room.members.clear();
    CheckOutcome out{CheckOutcome::Kind::kRemoved};
    out.for_absence = *st;
    return out;
  }
  auto policy = hv_policy_read(next.context_extensions());
  if (!policy) return failed(policy.error());
  // The policy is compared with the one read before processing, so a commit can't loosen the rules
  // it is judged by.
  if (!(*policy == *current)) return failed(rules("hv_policy changed"));
  auto checked = commit_rules_check(room.members, next.members(), *policy, room.keys, info->committer,
                                    info->external, info->authenticated_data, info->epoch, &room.tickets);
  if (!checked) return failed(checked.error());
  room.members = std::move(checked->table);
  room.group = std::move(next);
  return {CheckOutcome::Kind::kApplied, std::move(checked->summary)};
}

Result<OpenedAppMessage, E2eError> app_message_open(RoomGroup& room, ByteSpan message) {
  if (message.size() > kMaxAppMessageLen) return malformed("app message size");
  auto decoded = mls::decode_message(message);
  if (!decoded) return malformed("app message");
  const auto* pm = std::get_if<mls::PrivateMessage>(&decoded->body);
  if (pm == nullptr) return rules("app messages must be private");
  // Checked after decoding, so malformed or public messages get their own error even when there is
  // no group.
  if (!room.group) return kNoGroupError;
  // The MLS layer opens application content only; a private handshake is
  // never processed here.
  if (pm->content_type != mls::ContentType::kApplication) return rules("not an application message");
  auto opened = room.group->open(message);
  if (!opened) return kRefusedError;
  return OpenedAppMessage{opened->sender, std::move(opened->data)};
}

Result<Bytes, E2eError> app_message_seal(RoomGroup& room, ByteSpan plaintext, Random& random) {
  if (!room.group) return kNoGroupError;
  auto sealed = room.group->seal(plaintext, {}, random);
  if (!sealed) return kRefusedError;
  return std::move(*sealed);
}

// Proposes leaves for this device to remove, with the evidence to send. It covers voided and
// expired tickets; revocations and absences are not looked for. Expiry needs no attached proof
// because the other members derive it from their tables.
std::pair<std::vector<uint32_t>, CommitAd> removal_candidates(const RoomGroup& room,
                                                              const std::optional<HeldStatement>& statement) {
  const uint64_t now = group_time(room.members);
  std::vector<uint32_t> leaves;
  CommitAd ad;
  for (const RoomMember& m : room.members) {
    if (room.group && m.leaf == room.group->own_leaf()) continue;
    if (statement && statement_voids_ticket(statement->statement, m.ticket)) {
      // Attached just when it voids someone, so a commit that removes expired members alone
      // carries no statement.
      ad.stmt = statement->text;
      leaves.push_back(m.leaf);
    } else if (ticket_expired(m.ticket, now)) {
      leaves.push_back(m.leaf);
    }
  }
  // Leaves beyond the cap are cut off in table order; those still in the group can be found again
  // by a later call.
  if (leaves.size() > kMaxRemovalsPerCommit) leaves.resize(kMaxRemovalsPerCommit);
  return {std::move(leaves), std::move(ad)};
}

}  // namespace hv::e2e
