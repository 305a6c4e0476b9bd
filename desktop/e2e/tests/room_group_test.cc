// Admission to the group and own commits on real MLS groups: identity
// set-up, creation, GroupInfo checks, external joins and resyncs, the rules
// hook, ticket refresh and removal commits, pending state.
#include "desktop/e2e/src/room_group.h"

#include <gtest/gtest.h>

#include "base/byte_writer.h"

#include "desktop/e2e/tests/room_group_fixture.h"

namespace hv::e2e {
namespace {

using testing_group::GroupFixture;
using testing_group::Peer;

TEST_F(GroupFixture, SetupIdentityChecksTheTicketIsOurs) {
  // Two devices of one user: the uid is the same, key and device id differ.
  const auto me = hv::testing::test_device(7, 1), other = hv::testing::test_device(7, 2);
  const auto keys = signer_.site_keys();
  // In "other key" the ticket and the device id agree with each other and only the key passed in
  // belongs to the first device, so the key must be compared too.
  const struct { const char* name; std::string ticket; uint64_t uid; DeviceId did; E2eError want; } kCases[] = {
      {"other user", signer_.ticket(me), 8, me.did, rules("ticket is not for this device")},
      {"other device id", signer_.ticket(me), 7, other.did, rules("ticket is not for this device")},
      {"other key", signer_.ticket(other), 7, other.did, rules("ticket is not for this device")},
      {"not signed by the service", hv::testing::TestSigner(3).ticket(me), 7, me.did, auth_failed("site signature")},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto r = room_setup_identity(me.key, c.uid, c.did, c.ticket, keys, "app");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.want);
  }
  // The session id is taken from the ticket, and an app name of 40 characters is cut to 32 instead
  // of being refused. There is no group until one is created or joined.
  auto ok = room_setup_identity(me.key, 7, me.did, signer_.ticket(me, {.sid = "Room_9"}), keys, std::string(40, 'x'));
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->sid, "Room_9");
  EXPECT_EQ(ok->app, std::string(32, 'x'));
  EXPECT_FALSE(ok->group);
}

TEST_F(GroupFixture, CreationClampsTheCapacity) {
  // The written capacity stays within 2 to 32: 0 and 1 become 2, 40 becomes 32, and values between
  // are kept.
  for (auto [asked, written] : {std::pair{0u, 2u}, {1u, 2u}, {2u, 2u}, {5u, 5u}, {40u, 32u}}) {
    // Each pass gets a new peer with a group of its own. The door flag is set only in the ticket,
    // so finding it in the policy shows that creation copies it from there.
    Peer& p = add(1, 1, {.door = true});
    create(p, asked);
    auto policy = hv_policy_read(p.room.group->context_extensions());
    ASSERT_TRUE(policy);
    EXPECT_EQ(*policy, (HvPolicy{.sid = "S1", .room_cap = written, .door = true}));
    ASSERT_EQ(p.room.members.size(), 1u);
    EXPECT_EQ(p.room.group->group_id(), room_group_id("S1", suffix_));
  }
}

TEST_F(GroupFixture, ExternalJoinWaitsForItsEcho) {
  Peer& a = add(1, 1);
  Peer& b = add(2, 2);
  Peer& c = add(3, 3);
  create(a);
  join(b, a);
  // Taken at epoch 1, after the join of b. Both c and the fourth member build their commits on it,
  // so only one of the two can be applied.
  auto info = room_export_group_info(a.room);
  auto commit = room_check_group_info(c.room, *info, SystemRandom::instance());
  ASSERT_TRUE(commit);
  // Another handshake first: the join still waits.
  auto other = room_check_group_info(add(4, 4).room, *info, SystemRandom::instance());
  // A handshake that isn't its own must leave the pending join alone, or c could not recognise its
  // echo further down.
  EXPECT_EQ(room_check_commit(c.room, *other).error, rules("not in the group yet"));
  ASSERT_TRUE(c.room.pending_join);
  const auto outcomes = deliver(*commit);
  // Outcomes follow the order in which peers were added: a, b, c, then the fourth.
  ASSERT_EQ(outcomes.size(), 4u);  // the fourth still waits for its own join
  EXPECT_EQ(outcomes[3].error, rules("not in the group yet"));
  EXPECT_EQ(outcomes[0].kind, CheckOutcome::Kind::kApplied);
  // The pair is leaf and uid: uid 3 lands in leaf 2, after a in 0 and b in 1.
  EXPECT_EQ(outcomes[0].summary.added, (std::vector<std::pair<uint32_t, uint64_t>>{{2, 3}}));
  EXPECT_TRUE(outcomes[0].summary.external);
  EXPECT_EQ(outcomes[2].kind, CheckOutcome::Kind::kOwnApplied);
  EXPECT_EQ(outcomes[2].summary.added, outcomes[0].summary.added);
  // Creation is epoch 0, the join of b makes 1 and this one 2.
  EXPECT_EQ(outcomes[2].summary.epoch, 2u);
  EXPECT_FALSE(c.room.pending_join);
  EXPECT_EQ(c.room.members.size(), 3u);
  expect_agreement();
}

TEST_F(GroupFixture, RejoinReplacesTheStaleLeaf) {
  Peer& a = add(1, 1);
  Peer& b = add(2, 2);
  create(a);
  join(b, a);
  // Only b forgets the group. For a, the old leaf 1 is still a member, and that is the leaf the
  // new join has to replace.
  room_reset_group(b.room);  // b lost its state and joins again with the same device
  const auto outcomes = [&] {
    auto commit = room_check_group_info(b.room, *room_export_group_info(a.room), SystemRandom::instance());
    EXPECT_TRUE(commit);
    return deliver(*commit);
  }();
  ASSERT_EQ(outcomes[0].kind, CheckOutcome::Kind::kApplied) << outcomes[0].error.text;
  // Reads as uid 2, leaf 1, reason "resync". One leaf goes as another comes, so the count stays at
  // two.
  EXPECT_EQ(outcomes[0].summary.removals, (std::vector<CommitRemoval>{{2, 1, "resync"}}));
  EXPECT_EQ(outcomes[1].kind, CheckOutcome::Kind::kOwnApplied);
  EXPECT_EQ(a.room.members.size(), 2u);
  expect_agreement();
}

TEST_F(GroupFixture, RefusesGroupInfos) {
  Peer& a = add(1, 1);
  Peer& b = add(2, 2);
  Peer& other_session = add(3, 3, {.sid = "S2"});
  Peer& door = add(4, 4, {.door = true});
  create(a);
  create(other_session);
  const Bytes info = *room_export_group_info(a.room);
  // A well-formed message of the wrong kind, to tell "not a group info" apart from bytes that
  // don't decode at all.
  auto commit = room_commit_leaf_update(a.room, {}, std::nullopt, SystemRandom::instance());
  ASSERT_TRUE(commit);
  Bytes too_big(kMaxGroupInfoLen + 1, 0);
  // The ratchet tree travels as a GroupInfo extension, so clearing the extensions removes it while
  // the message still decodes. The signature covers the extensions as well, yet the missing tree
  // is what gets reported.
  mls::MlsMessage stripped = *mls::decode_message(info);
  std::get<mls::GroupInfo>(stripped.body).extensions.clear();
  Bytes no_tree;
  ByteWriter w(no_tree);
  mls::encode(w, stripped);
  const struct { const char* name; Peer* p; Bytes bytes; E2eError want; } kCases[] = {
      {"65537 bytes", &b, too_big, malformed("group info size")},
      {"not a message", &b, Bytes{1, 2, 3}, malformed("group info")},
      {"a commit", &b, *commit, malformed("not a group info")},
      {"another session", &b, *room_export_group_info(other_session.room), rules("group of another session")},
      {"without tree", &b, no_tree, malformed("group info without tree")},
      {"door differs from our ticket", &door, info, rules("group policy does not match our ticket")},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto r = room_check_group_info(c.p->room, c.bytes, SystemRandom::instance());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.want);
    // A refusal must not leave a join pending, or the room would go on waiting for an echo that
    // can't come.
    EXPECT_FALSE(c.p->room.pending_join);
  }
  EXPECT_EQ(room_export_group_info(b.room).error(), kNoGroupError);
}

TEST(RulesHookTest, AllowedProposals) {
  // The proposals are nearly empty, which is enough here: the verdicts depend on their number,
  // their types and whether the commit is external.
  const mls::Proposal remove = mls::Remove{1}, init = mls::ExternalInit{}, add = mls::Add{},
                      gce = mls::GroupContextExtensions{};
  // No value means allowed. Six adds give "too many proposals" although a member may not add at
  // all, so the count is checked before the types.
  const struct { const char* name; bool external; std::vector<mls::Proposal> p; std::optional<std::string_view> want; } kCases[] = {
      {"path only", false, {}, std::nullopt},
      {"five removes", false, std::vector<mls::Proposal>(5, remove), std::nullopt},
      {"six removes", false, std::vector<mls::Proposal>(6, remove), "too many proposals"},
      {"six adds", false, std::vector<mls::Proposal>(6, add), "too many proposals"},
      {"member add", false, {add}, "proposal type not allowed"},
      {"member external init", false, {init}, "proposal type not allowed"},
      {"join with remove", true, {init, remove}, std::nullopt},
      {"join with context extensions", true, {init, gce}, "proposal type not allowed"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(e2e_rules_proposal_filter(c.external, c.p), c.want);
  }
}

TEST_F(GroupFixture, OwnCommitsCheckTheirArguments) {
  Peer& a = add(1, 1);
  // Never gets a group, so deliver passes it over and it takes no place among the outcomes.
  Peer& alone = add(9, 9);
  create(a);
  // a has leaf 0, and uids 2, 3 and 4 take leaves 1, 2 and 3.
  for (uint8_t i = 2; i <= 4; ++i) join(add(i, i), a);
  Random& random = SystemRandom::instance();
  // The two lists are merged before counting: {1, 2, 3} and {3, 4, 5} make five distinct leaves,
  // which is too many. The case with leaf 0 and five leaves breaks both rules and shows that the
  // own leaf is checked first.
  const struct { const char* name; std::vector<uint32_t> leaves; std::vector<uint32_t> pres; E2eError want; } kCases[] = {
      {"own leaf in pres", {}, {0}, rules("can't remove ourselves by commit")},
      {"own leaf, five leaves", {0, 1, 2, 3, 4}, {}, rules("can't remove ourselves by commit")},
      {"five after merging", {1, 2, 3}, {3, 4, 5}, rules("remove count")},
      {"none", {}, {}, rules("remove count")},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto r = room_commit_removals(a.room, c.leaves, {.pres = c.pres}, random);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.want);
    EXPECT_FALSE(a.room.pending_commit);
  }
  EXPECT_EQ(room_commit_removals(alone.room, {1}, {}, random).error(), kNoGroupError);
  EXPECT_EQ(room_commit_leaf_update(alone.room, {}, std::nullopt, random).error(), kNoGroupError);
  EXPECT_EQ(room_epoch_authenticator(alone.room).error(), kNoGroupError);
  // Neither call returns anything to compare; the point is that both can be made when there is no
  // group.
  room_discard_pending(alone.room);
  room_reset_group(alone.room);

  // Without evidence every member refuses, this one too.
  auto commit = room_commit_removals(a.room, {3, 3}, {}, random);
  ASSERT_TRUE(commit);
  EXPECT_EQ(a.room.pending_commit, *commit);
  for (const auto& o : deliver(*commit)) EXPECT_EQ(o.error, rules("removal without evidence"));
  // A fresh ticket moves group time on: the other tickets expire, and [3, 3]
  // removes leaf 3 once.
  auto refresh = room_refresh_ticket(a.room, signer_.ticket(a.device, {.iat = 5000}), random);
  ASSERT_TRUE(refresh);
  deliver(*refresh);
  // The refresh leaves ticket_text to the caller, so the test adopts the new ticket before making
  // the next commit.
  a.room.ticket_text = signer_.ticket(a.device, {.iat = 5000});
  commit = room_commit_removals(a.room, {3, 3}, {}, random);
  ASSERT_TRUE(commit);
  const auto outcomes = deliver(*commit);
  ASSERT_EQ(outcomes[0].kind, CheckOutcome::Kind::kOwnApplied) << outcomes[0].error.text;
  // Uid 4 at leaf 3 goes as "expired", listed once although the leaf was named twice.
  EXPECT_EQ(outcomes[0].summary.removals, (std::vector<CommitRemoval>{{4, 3, "expired"}}));
  EXPECT_EQ(outcomes[1].summary, outcomes[0].summary);
  // Index 3 is uid 4, the removed member itself, which learns of its removal from the same commit.
  EXPECT_EQ(outcomes[3].kind, CheckOutcome::Kind::kRemoved);
  expect_agreement();
}

TEST_F(GroupFixture, TicketRefresh) {
  Peer& a = add(1, 1, {.iat = 1000});
  create(a);
  Random& random = SystemRandom::instance();
  // Same uid as a but another seed, so its ticket is for a different device.
  const auto other = hv::testing::test_device(1, 2);
  // The iat may stay equal but not go back: with 1000 in the current ticket, 1000 passes and 999
  // is refused.
  const struct { const char* name; std::string ticket; bool ok; } kCases[] = {
      {"same iat", signer_.ticket(a.device, {.iat = 1000}), true},
      {"newer", signer_.ticket(a.device, {.iat = 1500}), true},
      {"older", signer_.ticket(a.device, {.iat = 999}), false},
      {"other session", signer_.ticket(a.device, {.sid = "S2", .iat = 1500}), false},
      {"other device", signer_.ticket(other, {.iat = 1500}), false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto r = room_refresh_ticket(a.room, c.ticket, random);
    EXPECT_EQ(r.ok(), c.ok);
    if (!c.ok) {
      EXPECT_EQ(r.error(), rules("refresh ticket mismatch"));
    }
  }
  // The last good refresh is pending; its echo puts the new ticket in the leaf.
  auto commit = room_refresh_ticket(a.room, signer_.ticket(a.device, {.iat = 1600}), random);
  ASSERT_TRUE(commit);
  auto out = room_check_commit(a.room, *commit);
  ASSERT_EQ(out.kind, CheckOutcome::Kind::kOwnApplied) << out.error.text;
  EXPECT_EQ(out.summary.updated, std::vector<uint32_t>{0});
  // The member list already shows the new iat, while ticket_text, checked next, still holds the
  // old ticket.
  EXPECT_EQ(a.room.members[0].ticket.iat, 1600u);
  EXPECT_EQ(a.room.ticket_text, signer_.ticket(a.device, {.iat = 1000}));  // the caller adopts it
}

}  // namespace
}  // namespace hv::e2e
