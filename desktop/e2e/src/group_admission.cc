/*
 * Builds a RoomGroup for this device and gets it into an MLS group, either by creating one or by
 * an external join. room_setup_identity comes first, since it fills the client, keys, ticket text
 * and sid that the other steps read. room_create_group installs the new group in the room at once,
 * whereas room_check_group_info parks its result in pending_join and returns the commit bytes. The
 * hooks given to the client apply the credential and proposal rules written here.
 */
#include <algorithm>

#include "base/byte_writer.h"
#include "base/encoding.h"
#include "desktop/e2e/src/room_group.h"
#include "desktop/e2e/ticket.h"

namespace hv::e2e {
namespace {

constexpr size_t kMaxProposals = 5;

std::optional<CredentialId> basic_identity(const mls::Credential& c) {
  if (c.type != mls::kCredentialBasic) return std::nullopt;
  auto id = credential_parse(c.identity);
  if (!id) return std::nullopt;
  return *id;
}

bool room_cap_fits(uint32_t cap) { return cap >= 2 && cap <= 32; }

}  // namespace

// Returns the reason for a refusal, and nullopt when the list is accepted. With `external` set,
// [ExternalInit, Remove] passes; the same list without it is refused at ExternalInit. An empty
// list passes.
std::optional<std::string_view> e2e_rules_proposal_filter(bool external,
                                                          const std::vector<mls::Proposal>& proposals) {
  if (proposals.size() > kMaxProposals) return "too many proposals";
  for (const mls::Proposal& p : proposals) {
    const mls::ProposalType type = mls::proposal_type(p);
    const bool allowed = type == mls::ProposalType::kRemove ||
                         (external && type == mls::ProposalType::kExternalInit);
    if (!allowed) return "proposal type not allowed";
  }
  return std::nullopt;
}

mls::Hooks e2e_hooks() {
  mls::Hooks h;
  h.credential_ok = [](const mls::Credential& c) { return basic_identity(c).has_value(); };
  h.identity = [](const mls::Credential& c) -> std::optional<std::string> {
    auto id = basic_identity(c);
    if (!id) return std::nullopt;
    return credential_text(id->user_id, id->device_id);
  };
  // A leaf may be replaced only by one naming the same user and device; if either credential does
  // not parse, the change is refused.
  h.valid_successor = [](const mls::Credential& old_leaf, const mls::Credential& new_leaf) {
    auto a = basic_identity(old_leaf), b = basic_identity(new_leaf);
    return a && b && *a == *b;
  };
  h.proposal_filter = [](bool external, const std::vector<mls::Proposal>& proposals) {
    // An empty optional means no objection, hence the negation.
    return !e2e_rules_proposal_filter(external, proposals);
  };
  return h;
}

Result<RoomGroup, E2eError> room_setup_identity(const DeviceSigningKey& key, uint64_t own_uid,
                                                const DeviceId& own_did, std::string ticket_text,
                                                SiteKeys keys, std::string_view app) {
  auto ticket = e2e_ticket_parse(keys, ticket_text);
  if (!ticket) return ticket.error();
  const std::optional<DeviceId> did = ticket_device_id(*ticket);
  // User id, device id and signing key must all match, so a valid ticket for another device of the
  // same user is refused too.
  if (ticket->uid != own_uid || !did || *did != own_did || !ticket_matches_device_key(*ticket, key.public_key())) {
    return rules("ticket is not for this device");
  }
  RoomGroup room;
  room.client.signing_seed = SecretBytes(key.seed().span());
  const std::string cred = credential_text(own_uid, own_did);
  room.client.credential.identity.assign(cred.begin(), cred.end());
  room.client.extension_types = {kExtHvPolicy, kExtHvLeaf};
  room.client.hooks = e2e_hooks();
  room.keys = std::move(keys);
  room.ticket_text = std::move(ticket_text);
  room.sid = ticket->sid;
  room.app = app_text_cut(app);
  room.own_uid = own_uid;
  room.own_did = own_did;
  return room;
}

// The layout is kGroupIdPrefix, sid, '/', suffix. With an empty suffix it gives the common start
// of a session's group ids, which room_check_group_info compares against.
Bytes room_group_id(std::string_view sid, ByteSpan suffix) {
  Bytes id;
  ByteWriter w(id);
  w.write(as_bytes(kGroupIdPrefix));
  w.write(as_bytes(sid));
  w.write_u8('/');
  w.write(suffix);
  return id;
}

HvLeaf own_leaf_extension(const RoomGroup& room) { return {room.ticket_text, room.app, room.pr}; }

Result<Bytes, E2eError> room_create_group(RoomGroup& room, const std::array<uint8_t, 16>& suffix,
                                          uint32_t room_cap, Random& random) {
  auto ticket = room.tickets.parse(room.keys, room.ticket_text);
  if (!ticket) return ticket.error();
  // A room_cap outside 2 to 32 is moved to the nearer bound instead of refused: 0 becomes 2 and
  // 100 becomes 32. The fields not named here keep HvPolicy's defaults.
  const HvPolicy policy{.sid = room.sid,
                        .room_cap = room_cap_fits(room_cap) ? room_cap : (room_cap < 2 ? 2u : 32u),
                        .door = ticket->door};
  auto context = hv_policy_write(policy, {});
  if (!context) return context.error();
  auto leaf = leaf_extension_write(own_leaf_extension(room), {});
  if (!leaf) return leaf.error();
  auto group = mls::Group::create(room.client, room_group_id(room.sid, suffix), std::move(*context),
                                  std::move(*leaf), random);
  if (!group) return kRefusedError;
  // Built before the group is stored, so a failed member check leaves room.group and room.members
  // as they were.
  auto table = member_table_build(group->members(), policy, room.keys, &room.tickets);
  if (!table) return table.error();
  room.members = std::move(*table);
  room.group = std::move(*group);
  return room_export_group_info(room);
}

Result<Bytes, E2eError> room_check_group_info(RoomGroup& room, ByteSpan group_info, Random& random) {
  if (group_info.size() > kMaxGroupInfoLen) return malformed("group info size");
  auto message = mls::decode_message(group_info);
  if (!message) return malformed("group info");
  const std::optional<Bytes> id = mls::message_group_id(*message);
  if (!id) return malformed("group info id");
  const Bytes prefix = room_group_id(room.sid, {});
  // The length test comes first and keeps std::equal inside `id`; it also pins the suffix to
  // kGroupIdSuffixLen bytes.
  if (id->size() != prefix.size() + kGroupIdSuffixLen || !std::equal(prefix.begin(), prefix.end(), id->begin())) {
    return rules("group of another session");
  }
  const auto* info = std::get_if<mls::GroupInfo>(&message->body);
  if (info == nullptr) return malformed("not a group info");
  auto tree = mls::group_info_members(*info);
  if (!tree) return malformed(tree.error() == mls::Error::kUnsupported ? "group info without tree" : "tree");
  // A leaf that already carries our user and device id, for instance from an earlier join, goes to
  // join_external as old_leaf; it stays empty when there is none. Credentials that do not parse
  // are passed over here.
  std::optional<uint32_t> old_leaf;
  for (const mls::Member& m : *tree) {
    auto cred = basic_identity(m.credential);
    if (cred && cred->user_id == room.own_uid && cred->device_id == room.own_did) {
      old_leaf = m.leaf;
      break;
    }
  }
  auto leaf = leaf_extension_write(own_leaf_extension(room), {});
  if (!leaf) return leaf.error();
  auto join = mls::Group::join_external(room.client, group_info, std::move(*leaf), old_leaf, {}, random);
  if (!join) return kRefusedError;
  // From here on the checks run on the joined group, still held in the local `join`, so a refusal
  // leaves room.pending_join as it was.
  auto policy = hv_policy_read(join->group.context_extensions());
  if (!policy) return policy.error();
  auto ticket = room.tickets.parse(room.keys, room.ticket_text);
  if (!ticket) return ticket.error();
  if (policy->sid != room.sid || policy->door != ticket->door) {
    return rules("group policy does not match our ticket");
  }
  auto table = member_table_build(join->group.members(), *policy, room.keys, &room.tickets);
  if (!table) return table.error();
  // Copied before the move below, after which join->commit could no longer be relied on.
  Bytes commit = join->commit;
  room.pending_join = std::move(*join);
  room.pending_join_members = std::move(*table);
  return commit;
}

Result<Bytes, E2eError> room_export_group_info(const RoomGroup& room) {
  if (!room.group) return kNoGroupError;
  auto info = room.group->group_info();
  if (!info) return kRefusedError;
  return std::move(*info);
}

// Like room_export_group_info it needs an installed group: a join still in pending_join does not
// count.
Result<SecretBytes, E2eError> room_epoch_authenticator(const RoomGroup& room) {
  if (!room.group) return kNoGroupError;
  return room.group->epoch_authenticator();
}

std::optional<SecretBytes> GroupExporter::export_secret(std::string_view label, ByteSpan context, size_t len) {
  return group_.export_secret(label, context, len);
}

}  // namespace hv::e2e
