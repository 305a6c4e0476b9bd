/*
 * Builds the commits this device makes itself and clears the state they leave behind. Ticket
 * refreshes, leaf updates and removals all end in one helper, which encodes the leaf record and
 * the commit's associated data, has the MLS group build the commit and stores a copy as pending.
 * The member table and the room's own ticket text are not updated here.
 */
#include <algorithm>

#include "desktop/e2e/src/room_group.h"
#include "desktop/e2e/ticket.h"

namespace hv::e2e {
namespace {

// Builds one own commit on the group and keeps it as the pending commit.
Result<Bytes, E2eError> commit(RoomGroup& room, std::vector<uint32_t> remove, const HvLeaf& leaf,
                               const CommitAd& ad, Random& random) {
  auto extensions = leaf_extension_write(leaf, {});
  if (!extensions) return extensions.error();
  if (!room.group) return kNoGroupError;
  mls::CommitParams params{std::move(remove), std::move(*extensions), commit_ad_encode(ad)};
  auto bytes = room.group->commit(params, random);
  if (!bytes) return kRefusedError;
  // The room keeps a copy and the caller gets the bytes to send. Set only after the group accepted
  // the commit, so a refusal leaves the earlier value.
  room.pending_commit = *bytes;
  return std::move(*bytes);
}

}  // namespace

Status<E2eError> room_check_refresh_ticket(RoomGroup& room, std::string_view new_ticket) {
  auto fresh = room.tickets.parse(room.keys, new_ticket);
  if (!fresh) return fresh.error();
  auto held = room.tickets.parse(room.keys, room.ticket_text);
  if (!held) return held.error();
  // An equal iat passes, so the ticket already held can be committed again.
  if (fresh->uid != held->uid || fresh->did != held->did || fresh->dev != held->dev || fresh->sid != held->sid ||
      fresh->iat < held->iat) {
    return rules("refresh ticket mismatch");
  }
  return {};
}

Result<Bytes, E2eError> room_refresh_ticket(RoomGroup& room, std::string_view new_ticket, Random& random) {
  if (auto checked = room_check_refresh_ticket(room, new_ticket); !checked) return checked.error();
  // The new ticket goes into the leaf record only; room.ticket_text stays the one later refreshes
  // are compared with.
  return room_commit_leaf_update(room, {}, HvLeaf{std::string(new_ticket), room.app, room.pr}, random);
}

Result<Bytes, E2eError> room_commit_leaf_update(RoomGroup& room, const CommitAd& ad,
                                                const std::optional<HvLeaf>& leaf, Random& random) {
  return commit(room, ad.pres, leaf ? *leaf : own_leaf_extension(room), ad, random);
}

Result<Bytes, E2eError> room_commit_removals(RoomGroup& room, std::vector<uint32_t> leaves, const CommitAd& ad,
                                             Random& random) {
  if (!room.group) return kNoGroupError;
  const uint32_t own = room.group->own_leaf();
  // Both lists are checked, because they are merged into one removal list below.
  if (std::count(leaves.begin(), leaves.end(), own) || std::count(ad.pres.begin(), ad.pres.end(), own)) {
    return rules("can't remove ourselves by commit");
  }
  leaves.insert(leaves.end(), ad.pres.begin(), ad.pres.end());
  std::sort(leaves.begin(), leaves.end());
  // unique drops only neighbouring duplicates, hence the sort. Leaves {5, 3} with pres {3, 7}
  // become {3, 5, 7}: three removals, within the limit of 4, while pr rises by 2.
  leaves.erase(std::unique(leaves.begin(), leaves.end()), leaves.end());
  if (leaves.empty() || leaves.size() > kMaxRemovalsPerCommit) return rules("remove count");
  HvLeaf leaf = own_leaf_extension(room);
  // Raises pr in the copy that goes into the commit; room.pr is untouched.
  leaf.pr += static_cast<uint32_t>(ad.pres.size());
  return commit(room, std::move(leaves), leaf, ad, random);
}

void room_discard_pending(RoomGroup& room) {
  room.pending_join.reset();
  room.pending_join_members.clear();
  room.pending_commit.reset();
  // The group holds its own pending commit, which must go together with the room's copy.
  if (room.group) room.group->clear_pending_commit();
}

// Keeps keys, ticket text, client and ticket cache, so the same identity can create or join a
// group again.
void room_reset_group(RoomGroup& room) {
  room.group.reset();
  room.pending_join.reset();
  room.pending_join_members.clear();
  room.pending_commit.reset();
  room.members.clear();
  room.pr = 0;
}

}  // namespace hv::e2e
