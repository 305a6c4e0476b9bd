// The room's timer work: the tick, presence and the removal commits it
// plans, statements and refreshed tickets, epoch entry, integrity failures,
// the join request and the messages the room sends on its own.
#include <algorithm>

#include "base/byte_writer.h"
#include "desktop/e2e/control.h"
#include "desktop/e2e/room.h"
#include "desktop/e2e/src/security_code.h"
#include "desktop/e2e/src/leaf_list.h"
#include "desktop/e2e/src/room_time.h"

namespace hv::e2e {
namespace {

using namespace std::chrono_literals;

constexpr Duration kAbsentAfter = 20s;
// How long our own commit may stay unconfirmed before room_tick discards it and lets another be
// tried.
constexpr Duration kCommitEchoWait = 3s;
constexpr Duration kManifestEvery = 250ms;
constexpr Duration kEpochAuthEvery = 5s;
constexpr Duration kPreviousCodeFor = 10s;
// Bounds how long a frame for a coming epoch is kept; after that it is dropped, both in the tick
// and on release.
constexpr Duration kQueueFor = 500ms;
constexpr Duration kIntegrityWindow = 600s;
constexpr Duration kJoinBackoffFirst = 500ms;
constexpr Duration kJoinBackoffMax = 2s;
constexpr size_t kManifestBaseLen = 108;
constexpr size_t kManifestMaxEntries = 32;
constexpr size_t kManifestEntryDigests = 64;

// A member is absent when missing from the relay's present list and not seen for 20 s or more. Our
// own leaf and other leaves of our user never count, and neither does a member without a seen_at
// entry, which is why room_plan_commit stamps everyone first.
std::vector<uint32_t> absent_leaves(const E2eRoom& room, Instant now) {
  std::vector<uint32_t> out;
  const std::optional<uint32_t> own = room_own_leaf(room);
  for (const RoomMember& m : room.mls.members) {
    if ((own && m.leaf == *own) || m.user_id == room.config.own_uid || room.present.count(m.user_id)) continue;
    auto seen = room.seen_at.find(m.user_id);
    if (seen != room.seen_at.end() && at_least_old(seen->second, now, kAbsentAfter)) out.push_back(m.leaf);
  }
  return out;
}

// Walks the whole table because one user may hold several leaves, each with its own gaps.
void forgive_member_gaps(E2eRoom& room, uint64_t user_id) {
  for (const RoomMember& m : room.mls.members) {
    if (m.user_id == user_id) manifest_state_forget_gaps(room.manifests, m.leaf);
  }
}

// The smallest leaf of the table in neither list.
std::optional<uint32_t> smallest_other(const E2eRoom& room, const std::vector<uint32_t>& a,
                                       const std::vector<uint32_t>& b) {
  std::optional<uint32_t> best;
  for (const RoomMember& m : room.mls.members) {
    if (leaf_list_contains(a, m.leaf) || leaf_list_contains(b, m.leaf)) continue;
    best = best ? std::min(*best, m.leaf) : m.leaf;
  }
  return best;
}

// Builds and sends one removal commit from the state as it is now, not as it was when planned:
// members may have come back since. At most one own commit is in flight, so a pending one ends the
// attempt.
RoomOutputs commit_attempt(E2eRoom& room, Instant now) {
  if (room.commit_pending_since || !room.mls.group) return {};
  auto candidates = removal_candidates(room.mls, room.statement);
  const std::vector<uint32_t>& removals = candidates.first;
  CommitAd& ad = candidates.second;
  std::vector<uint32_t> absent = absent_leaves(room, now);
  // A leaf already on the removal list must not be listed as absent too, or it would count twice
  // against the limits below.
  std::erase_if(absent, [&](uint32_t l) { return leaf_list_contains(removals, l); });
  // The sizes are unsigned, so each limit is tested before subtracting; otherwise a list over the
  // limit would wrap to a huge allowance. The absent list is then cut to the smallest of its own
  // length, the room left in this commit and the presence removals left.
  const size_t by_count = removals.size() > kMaxRemovalsPerCommit ? 0 : kMaxRemovalsPerCommit - removals.size();
  const size_t by_pr = room.mls.pr > kMaxPresenceRemovals ? 0 : kMaxPresenceRemovals - room.mls.pr;
  absent.resize(std::min({absent.size(), by_count, by_pr}));
  // Every receiver elects the smallest leaf the commit keeps as the one that
  // may remove for absence; when the cut keeps an absent leaf below ours,
  // that is not us (an absent creator at leaf 0 is removed too).
  if (smallest_other(room, removals, absent) != room_own_leaf(room)) absent.clear();
  if (removals.empty() && absent.empty()) return {};
  ad.pres = absent;
  // The epoch is taken before the commit is made, so the message names the epoch that the commit
  // starts from.
  const uint64_t epoch = room.mls.group->epoch();
  auto commit = room_commit_removals(room.mls, removals, ad, *room.config.random);
  if (!commit) return {};
  room.commit_pending_since = now;
  return {SendControl{control_encode(kOpCommit, epoch, *commit)}};
}

// Checks of streams that can no longer open go: streams of epochs the key
// ring no longer holds, and of leaves that left the table.
void prune_stream_checks(E2eRoom& room, Instant now) {
  std::vector<uint8_t> epochs;
  for (const EpochKeys& e : room.key_ring.epochs) epochs.push_back(uint8_t(e.epoch));
  std::optional<uint64_t> oldest;
  // The oldest full epoch is passed along with the byte test, since a byte alone can't order
  // epochs. An empty ring gives 0.
  for (const EpochKeys& e : room.key_ring.epochs) oldest = oldest ? std::min(*oldest, e.epoch) : e.epoch;
  manifest_state_prune(
      room.manifests,
      [&](SframeKid kid) {
        return std::find(epochs.begin(), epochs.end(), kid_epoch_byte(kid)) != epochs.end() &&
               member_table_find(room.mls.members, kid_leaf(kid)) != nullptr;
      },
      oldest.value_or(0), now);
}

// Sorts the waiting frames when an epoch opens: those too old are dropped, those that name this
// epoch go out in order of arrival for another try at opening, and the rest stay queued.
void release_queue(E2eRoom& room, Instant now, uint64_t epoch, RoomOutputs& out) {
  std::deque<QueuedFrame> keep;
  for (QueuedFrame& f : room.queue) {
    if (more_than_old(f.arrival, now, kQueueFor)) continue;
    auto h = sframe_parse_header(f.frame);
    if (h && h->kid <= 0xFFFFFFFFull && kid_epoch_byte(SframeKid(h->kid)) == uint8_t(epoch)) {
      out.push_back(ReleasedFrame{std::move(f)});
    } else {
      keep.push_back(std::move(f));
    }
  }
  room.queue = std::move(keep);
}

}  // namespace

// Runs all timed work and does nothing once the room has stopped. The order matters in places: the
// key ring is pruned before the stream checks that read it, and an expired commit is discarded
// before a planned one is tried.
RoomOutputs room_tick(E2eRoom& room, Instant now) {
  if (room.state == RoomState::kStopped) return {};
  RoomOutputs out;
  // A first tick without a stamp publishes at once; after that at least 250 ms pass between
  // rounds.
  if (!room.manifest_due_at || at_least_old(*room.manifest_due_at, now, kManifestEvery)) {
    room.manifest_due_at = now;
    append(out, room_publish_manifests(room));
  }
  if (room.mls.group && (!room.epoch_auth_at || at_least_old(*room.epoch_auth_at, now, kEpochAuthEvery))) {
    append(out, room_epoch_auth(room, now));
  }
  for (const StreamEvent& e : manifest_state_tick(room.manifests, now)) append(out, room_stream_alert(room, e));
  sframe_receiver_prune(room.key_ring, now);
  prune_stream_checks(room, now);
  if (room.evidence) report_evidence_prune(*room.evidence, now);
  // Our commit hasn't come back within 3 s, so it is dropped. Without this commit_pending_since
  // would block each further removal or ticket commit until another commit arrives.
  if (room.commit_pending_since && more_than_old(*room.commit_pending_since, now, kCommitEchoWait)) {
    room_discard_pending(room.mls);
    room.commit_pending_since.reset();
  }
  // A commit planned in this tick is sent by a later one at the earliest. The plan is cleared
  // before the attempt, so if the attempt sends nothing the next tick can plan again.
  if (!room.commit_at) {
    room_plan_commit(room, now);
  } else if (now >= *room.commit_at) {
    room.commit_at.reset();
    append(out, commit_attempt(room, now));
  }
  if (room.relay_synced && !room.mls.group && room.join_retry_at && now >= *room.join_retry_at) {
    append(out, room_request_join(room, now));
  }
  if (room.previous_code && more_than_old(room.previous_code->second, now, kPreviousCodeFor)) {
    room.previous_code.reset();
  }
  std::erase_if(room.queue, [&](const QueuedFrame& f) { return more_than_old(f.arrival, now, kQueueFor); });
  return out;
}

// Sets when this member will try to commit, spread by rank so that members don't all commit for
// the same epoch. An existing plan is kept; moving it on every call could put the commit off for
// ever.
void room_plan_commit(E2eRoom& room, Instant now) {
  if (!room.mls.group || room.commit_at) return;
  // A member never seen starts its 20 s of grace here. try_emplace leaves existing stamps alone,
  // or the grace would start over with each plan.
  for (const RoomMember& m : room.mls.members) room.seen_at.try_emplace(m.user_id, now);
  const std::vector<uint32_t> removals = removal_candidates(room.mls, room.statement).first;
  const std::vector<uint32_t> absent = absent_leaves(room, now);
  if (removals.empty() && absent.empty()) return;
  std::vector<uint32_t> remaining;
  for (const RoomMember& m : room.mls.members) {
    if (!leaf_list_contains(removals, m.leaf) && !leaf_list_contains(absent, m.leaf)) remaining.push_back(m.leaf);
  }
  std::sort(remaining.begin(), remaining.end());
  // The rank is our place among the leaves that stay. First place waits 200 ms, the second 1300
  // ms, the third 1600 ms, which gives the earlier ones time to be heard. If our own leaf isn't
  // among them, the rank equals the list's length and we wait longest.
  const auto pos = std::find(remaining.begin(), remaining.end(), room.mls.group->own_leaf()) - remaining.begin();
  room.commit_at = now + (pos == 0 ? Duration(200ms) : Duration(1000ms + 300ms * pos));
}

void room_set_present(E2eRoom& room, const std::vector<uint64_t>& user_ids, Instant now) {
  std::set<uint64_t> present(user_ids.begin(), user_ids.end());
  // The absence grace counts from when a member was last known present: the
  // ids of the old list were present until now, those of the new one are.
  for (uint64_t id : room.present) room.seen_at[id] = now;
  for (uint64_t id : present) {
    room.seen_at[id] = now;
    // Back on a new connection: the manifests it lost with the old one are
    // not a sign of a flapping sender.
    if (!room.present.count(id)) forgive_member_gaps(room, id);
  }
  // Must follow the loop above, which compares with the old list to tell who has come back.
  room.present = std::move(present);
  // Only members can be removed for absence: the relay's other ids are forgotten.
  std::erase_if(room.seen_at, [&](const auto& entry) {
    const uint64_t id = entry.first;
    return !room.present.count(id) && std::none_of(room.mls.members.begin(), room.mls.members.end(),
                                                   [&](const RoomMember& m) { return m.user_id == id; });
  });
  room_plan_commit(room, now);
}

// Moves an existing stamp forward, never back, and adds none. A member whose frames or messages
// still reach us is thus not taken for absent, even when the relay doesn't list it.
void room_note_alive(E2eRoom& room, uint64_t user_id, Instant now) {
  auto it = room.seen_at.find(user_id);
  if (it != room.seen_at.end() && it->second < now) it->second = now;
}

void room_note_relinked(E2eRoom& room) {
  // The manifests lost with our old link are no sign of flapping senders.
  // (The absence grace needs nothing here: the welcome's member list stamps
  // everyone last known present, the members of the list before it.)
  room.manifests.gaps.clear();
}

// Keeps the newest statement for this session. One with the same or an older ts is dropped, so a
// replayed statement can't bring back an earlier list: holding ts 100, only 101 or more replaces
// it. A new one may call for removals, hence the plan.
RoomOutputs room_take_statement(E2eRoom& room, std::string_view text, Instant now) {
  auto parsed = e2e_statement_parse(room.config.keys, text);
  if (!parsed || parsed->sid != room.config.sid) return {};
  if (room.statement && room.statement->statement.ts >= parsed->ts) return {};
  room.statement = HeldStatement{std::string(text), std::move(*parsed)};
  room_plan_commit(room, now);
  return {};
}

RoomOutputs room_update_ticket(E2eRoom& room, std::string_view text, Instant now) {
  if (!room_check_refresh_ticket(room.mls, text)) return {};
  // Without a group there is no leaf to update, so the text is stored directly.
  if (!room.mls.group) {
    room.mls.ticket_text = std::string(text);
    return {};
  }
  // With a commit in flight no second one may be built, so the ticket only waits in the stash,
  // replacing any earlier one.
  if (room.commit_pending_since) {
    room.stashed_ticket = std::string(text);
    return {};
  }
  const uint64_t epoch = room.mls.group->epoch();
  auto commit = room_refresh_ticket(room.mls, text, *room.config.random);
  if (!commit) return {};
  // The ticket goes to the stash and not to ticket_text, because the commit may still lose.
  // room_take_handshake adopts it when our own commit is applied.
  room.stashed_ticket = std::string(text);
  room.commit_pending_since = now;
  return {SendControl{control_encode(kOpCommit, epoch, *commit)}};
}

// Switches all per-epoch state to the group's current epoch: keys, senders, stream indices, outbox
// and security code. It runs after each applied commit and after a group is started. Without a
// group or an epoch secret it returns before changing anything.
RoomOutputs room_enter_epoch(E2eRoom& room, Instant now, bool added) {
  if (!room.mls.group) return {};
  GroupExporter exporter(*room.mls.group);
  auto secret = room_epoch_secret(&exporter);
  if (!secret) return {};
  // The digests still waiting belong to the old epoch's outbox, which is replaced below;
  // publishing first keeps the last frames of that epoch from going without a manifest.
  RoomOutputs out = room_publish_manifests(room);
  const uint64_t epoch = room.mls.group->epoch();
  LeafSet senders;
  for (const RoomMember& m : room.mls.members) {
    // LeafSet has a fixed size, so a leaf beyond it is left out instead of being set out of range.
    if (m.leaf < senders.size()) senders.set(m.leaf);
  }
  sframe_receiver_add_epoch(room.key_ring, *secret, epoch, senders, now);
  room.epoch_secret.emplace(*secret, epoch);
  // Senders, slots and the index start over together with the new secret. The KIDs contain the
  // epoch byte, so numbers used before can be given out again.
  room.class_senders.clear();
  room.kid_slots.clear();
  room.daw_kids.clear();
  room.next_stream_index = 1;
  const Bytes& id = room.mls.group->group_id();
  if (id.size() >= 16) {
    Generation gen;
    std::copy(id.end() - 16, id.end(), gen.begin());
    room.outbox = manifest_outbox_new(epoch, room.config.sid, gen);
    // The evidence store is made once and kept through later epochs, unlike the outbox.
    if (room.config.keep_evidence && !room.evidence) room.evidence = report_evidence_new(room.config.sid, gen);
  }
  if (room.evidence) {
    const uint32_t own = room.mls.group->own_leaf();
    // The subject is the first member in table order that is neither our leaf nor another leaf of
    // our user. It is set again on each entry, as leaves and keys may have changed.
    for (const RoomMember& m : room.mls.members) {
      if (m.leaf != own && m.user_id != room.config.own_uid) {
        report_evidence_set_subject(*room.evidence, m.leaf_ext.t, m.signature_key, m.leaf);
        break;
      }
    }
  }
  if (auto auth = room_epoch_authenticator(room.mls)) {
    std::string code = security_code_text(auth->span());
    // The old code is kept with the time of the change; the tick drops it after 10 s.
    if (room.security_code) room.previous_code.emplace(std::move(*room.security_code), now);
    room.security_code = std::move(code);
  }
  room.state = RoomState::kEncrypted;
  room.join_retry_at.reset();
  // Getting into an epoch ends the join attempts, so the next loss of the group starts again with
  // the short wait.
  room.join_backoff = kJoinBackoffFirst;
  append(out, room_epoch_auth(room, now));
  // The change of epoch is put out ahead of the released frames, so the receiver of the outputs
  // learns of the epoch before it gets frames that need it.
  out.emplace_back(std::in_place_type<EpochChanged>, EpochChanged{epoch, added});
  release_queue(room, now, epoch, out);
  return out;
}

// Allows one failure in 600 s: the first resets and joins again, the second stops the room. With
// failures at 0 s and 599 s the room stops; at 600 s the first has aged out and it joins again.
RoomOutputs room_integrity_failure(E2eRoom& room, Instant now) {
  std::erase_if(room.integrity_failures, [&](Instant t) { return at_least_old(t, now, kIntegrityWindow); });
  room.integrity_failures.push_back(now);
  RoomOutputs out = {AlertOutput{RoomAlert::kIntegrity}};
  room_reset(room);
  if (room.integrity_failures.size() < 2) {
    append(out, room_request_join(room, now));
  } else {
    // Set after the reset, so that this is the state that remains. room_tick then returns at once
    // and no retry is sent.
    room.state = RoomState::kStopped;
    out.push_back(AlertOutput{RoomAlert::kRelayMisbehaves});
  }
  return out;
}

RoomOutputs room_recover(E2eRoom& room, Instant now) {
  room_reset(room);
  RoomOutputs out = {AlertOutput{RoomAlert::kContained}};
  append(out, room_request_join(room, now));
  return out;
}

RoomOutputs room_stream_alert(E2eRoom& room, const StreamEvent& event) {
  const RoomMember* sender = member_table_find(room.mls.members, event.sender_leaf);
  // The sender may have left the table by now; the alert then goes out with user id 0.
  const uint64_t uid = sender ? sender->user_id : 0;
  if (event.kind == 1) return {AlertOutput{RoomAlert::kSenderError, uid}};
  // For any kind other than 1, the receiver's window for this KID is set from the newest counter
  // the manifests know, so that counters from the forged frames don't hold back the real ones.
  sframe_receiver_set_window(room.key_ring, event.kid, manifest_state_newest_counter(room.manifests, event.kid));
  return {AlertOutput{RoomAlert::kForgedStream, uid}};
}

// Sends a request at once and sets when the tick may send the next. From a backoff of 500 ms the
// waits grow to 1 s and then stay at 2 s, each with 0 to 699 ms of jitter added, so that rooms cut
// off together don't all return together.
RoomOutputs room_request_join(E2eRoom& room, Instant now) {
  const auto jitter = std::chrono::milliseconds(room.config.random->next_u64() % 700);
  room.join_retry_at = now + room.join_backoff + jitter;
  room.join_backoff = room.join_backoff * 2 <= kJoinBackoffMax ? room.join_backoff * 2 : kJoinBackoffMax;
  return {SendControl{control_encode(kOpJoinRequest, 0, {})}};
}

// The routing word stands in front of the sealed message in the clear. A message that can't be
// sealed or exceeds the send limit is dropped without a trace in the output.
RoomOutputs room_send_app(E2eRoom& room, uint32_t routing_word, ByteSpan plaintext) {
  auto sealed = app_message_seal(room.mls, plaintext, *room.config.random);
  if (!sealed) return {};
  Bytes bytes;
  ByteWriter w(bytes);
  w.write_u32_le(routing_word);
  w.write(*sealed);
  if (!w.ok() || bytes.size() > kMaxAppMessageSend) return {};
  return {SendApp{std::move(bytes)}};
}

RoomOutputs room_epoch_auth(E2eRoom& room, Instant now) {
  // Stamped before the checks, so a failed attempt also waits the full 5 s and isn't repeated on
  // every tick. Entering an epoch comes through here too and restarts the interval.
  room.epoch_auth_at = now;
  if (!room.mls.group) return {};
  auto auth = room_epoch_authenticator(room.mls);
  if (!auth) return {};
  Bytes plain;
  ByteWriter w(plain);
  // The type byte, the order of the fields and the big-endian epoch must match check_epoch_auth,
  // which reads them at fixed offsets.
  w.write_u8(2);
  w.write_u64_be(room.mls.group->epoch());
  w.write(epoch_authenticator(auth->span()));
  w.write(roster_digest(room.mls.members));
  return room_send_app(room, 0, plain);
}

RoomOutputs room_publish_manifests(E2eRoom& room) {
  if (!room.mls.group || !room.outbox ||
      (room.outbox->pending.commitments.empty() && room.outbox->pending.runs.empty())) {
    return {};
  }
  RoomOutputs out;
  // Taking the batch empties the outbox, so each digest is sent in one manifest only, even if
  // sealing that message fails.
  for (const Bytes& m : manifest_batch(*room.outbox, room.mls.group->own_leaf(), room.identity)) {
    Bytes plain = {1};
    plain.insert(plain.end(), m.begin(), m.end());
    append(out, room_send_app(room, 0, plain));
  }
  return out;
}

// Packs the pending commitments and digest runs into as few signed manifests as a greedy pass
// allows. Runs are cut into entries of up to 64 digests, and a manifest is closed when the next
// entry would exceed the length or entry limit. Each one closed takes the next sequence number
// from the outbox.
std::vector<Bytes> manifest_batch(ManifestOutbox& outbox, uint32_t own_leaf, const DeviceSigningKey& key) {
  OutboxContents pending = manifest_outbox_take(outbox);
  std::vector<Bytes> out;
  const size_t base = kManifestBaseLen + outbox.session.size();
  StreamManifest current;
  size_t size = base;
  auto start = [&] {
    current = StreamManifest{outbox.session, outbox.generation, outbox.epoch, own_leaf, 0, {}, {}};
    size = base;
  };
  auto close = [&] {
    current.sequence = outbox.next_sequence++;
    out.push_back(manifest_sign(current, key));
    start();
  };
  start();
  // All commitments go into the first manifest, and their size counts against the room left for
  // its entries.
  current.commitments = std::move(pending.commitments);
  size += 24 * current.commitments.size();
  for (auto& [kid, run] : pending.runs) {
    // A run of 150 digests starting at counter 1000 becomes entries of 64, 64 and 22, starting at
    // 1000, 1064 and 1128. At 14 + 16 bytes per digest they take 1038, 1038 and 366 bytes.
    for (size_t i = 0; i < run.digests.size(); i += kManifestEntryDigests) {
      const size_t n = std::min(kManifestEntryDigests, run.digests.size() - i);
      const size_t entry_len = 14 + 16 * n;
      // The test for content keeps an empty manifest from being signed when a single entry is
      // already over the limit by itself.
      if ((!current.entries.empty() || !current.commitments.empty()) &&
          (size + entry_len > kManifestMaxLen || current.entries.size() >= kManifestMaxEntries)) {
        close();
      }
      current.entries.push_back(ManifestEntry{kid, run.first_counter + i,
                                              std::vector<Digest16>(run.digests.begin() + i, run.digests.begin() + i + n)});
      size += entry_len;
    }
  }
  // Signs what is left over; with nothing pending, no manifest is made and no sequence number is
  // used.
  if (!current.entries.empty() || !current.commitments.empty()) close();
  return out;
}

}  // namespace hv::e2e
