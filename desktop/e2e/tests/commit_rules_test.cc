// Commit and application-message rules: tables of old and new member tables
// for the rules of one commit, and real groups for the whole acceptance of a
// handshake (each refusal leaves the state unchanged).
#include "desktop/e2e/commit_rules.h"

#include <gtest/gtest.h>

#include "desktop/e2e/tests/room_group_fixture.h"

namespace hv::e2e {
namespace {

using hv::testing::TestDevice;
using hv::testing::TicketFields;
using testing_group::GroupFixture;
using testing_group::Peer;

// Runs the rules on plain member lists, with no real group. The old list first becomes a checked
// member table, while the new list goes to commit_rules_check as it is, so errors in new leaves
// show up in its result.
class CommitRulesTest : public ::testing::Test {
 protected:
  // A list that doesn't build is reported here with its error text, and the empty table lets the
  // test run on to its own checks.
  std::vector<RoomMember> table(const std::vector<mls::Member>& tree) {
    auto t = member_table_build(tree, policy_, signer_.site_keys());
    EXPECT_TRUE(t) << t.error().text;
    return t ? *t : std::vector<RoomMember>{};
  }
  Result<CheckedCommit, E2eError> check(const std::vector<mls::Member>& old_tree, const std::vector<mls::Member>& new_tree,
                                        uint32_t committer, bool external, const CommitAd& ad = {}) {
    return commit_rules_check(table(old_tree), new_tree, policy_, signer_.site_keys(), committer, external,
                              commit_ad_encode(ad), 5);
  }
  // The pr value is the leaf's count of presence removals; it defaults to 0, and a committer that
  // removes absent members has to raise it.
  mls::Member leaf(uint32_t i, const TestDevice& d, const TicketFields& f = {}, uint32_t pr = 0) {
    return signer_.leaf(i, d, f, "app", pr);
  }

  hv::testing::TestSigner signer_;
  HvPolicy policy_{.sid = "S1", .room_cap = 8};
  // The first argument is the user id: a removal of d2_ is reported with uid 12. d1b_ is a second
  // device of user 11, with another key than d1_.
  TestDevice d0_ = hv::testing::test_device(10, 1), d1_ = hv::testing::test_device(11, 2),
             d2_ = hv::testing::test_device(12, 3), d3_ = hv::testing::test_device(13, 4),
             d1b_ = hv::testing::test_device(11, 5);
};

// In each case leaf 2 goes and exactly one kind of evidence speaks for it, so the reported reason
// shows which rule allowed the removal.
TEST_F(CommitRulesTest, RemovalEvidence) {
  const std::vector<mls::Member> old_tree = {leaf(0, d0_), leaf(1, d1_), leaf(2, d2_), leaf(3, d3_)};
  // Newer than the tickets (1001 against iat 1000) and without uid 12 among the members, so it
  // voids the ticket of d2_ and of nobody else here.
  const std::string voids_d2 = signer_.statement({.ts = 1001, .members = {10, 11, 13}});
  const std::string revokes_d2 = signer_.keylog(12, hv::testing::device_dev(d2_.key.public_key()));
  // Group time 5000: tickets of iat 1000 last until 4600 + 120.
  const auto d3_late = leaf(3, d3_, {.iat = 5000});
  // The presence case also raises leaf 0's pr from 0 to 1, one step for the one absent member. The
  // other kinds of evidence leave pr alone.
  const struct { const char* name; uint32_t committer; std::vector<mls::Member> new_tree; CommitAd ad; std::string_view reason; } kCases[] = {
      {"statement", 1, {leaf(0, d0_), leaf(1, d1_), leaf(3, d3_)}, {.stmt = voids_d2}, "statement"},
      {"revoked", 1, {leaf(0, d0_), leaf(1, d1_), leaf(3, d3_)}, {.rev = {revokes_d2}}, "revoked"},
      {"expired", 1, {leaf(0, d0_), leaf(1, d1_), d3_late}, {}, "expired"},
      {"presence by the elected remover", 0, {leaf(0, d0_, {}, 1), leaf(1, d1_), leaf(3, d3_)}, {.pres = {2}}, "presence"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto old = old_tree;
    // Only this case has the late ticket in the old tree, which moves group time to 5000, past
    // 4720. It must stand in both trees, as a commit may not change another member's leaf. The
    // other cases keep group time at 1000, so expiry can't explain their removals.
    if (std::string_view(c.name) == "expired") old[3] = d3_late;
    auto r = commit_rules_check(table(old), c.new_tree, policy_, signer_.site_keys(), c.committer, false,
                                commit_ad_encode(c.ad), 5);
    ASSERT_TRUE(r) << r.error().text;
    ASSERT_EQ(r->summary.removals.size(), 1u);
    EXPECT_EQ(r->summary.removals[0], (CommitRemoval{12, 2, c.reason}));
    // Only a removal backed by the statement puts the uid in this list; the other reasons leave it
    // empty.
    EXPECT_EQ(r->summary.statement_removed, c.reason == "statement" ? std::vector<uint64_t>{12} : std::vector<uint64_t>{});
    EXPECT_EQ(r->table.size(), 3u);
  }
}

// Each case is compared with the exact error, so a commit refused by a different rule than the
// named one fails the test too.
TEST_F(CommitRulesTest, Refusals) {
  // Leaf 1 starts at pr 1, which leaves room for a case that lowers it to 0.
  const std::vector<mls::Member> old_tree = {leaf(0, d0_), leaf(1, d1_, {}, 1), leaf(2, d2_)};
  const std::vector<mls::Member> without_2 = {leaf(0, d0_), leaf(1, d1_, {}, 1)};
  // It says that its session has ended, which would void tickets, but the session is S2 and the
  // tickets are for S1, so it counts as no evidence.
  const std::string ended_elsewhere = signer_.statement({.sid = "S2", .ts = 1001, .ended = true});
  // In the presence case leaf 1 does raise its pr from 1 to 2, so only its place behind leaf 0
  // gets it refused. The role and older-ticket cases keep pr at 1, so the ticket alone makes the
  // update go backwards. A statement that can't be verified gives its own error instead of passing
  // for missing evidence.
  const struct { const char* name; uint32_t committer; bool external; std::vector<mls::Member> new_tree; CommitAd ad; E2eError want; } kCases[] = {
      {"no evidence", 0, false, without_2, {}, rules("removal without evidence")},
      {"statement of another session", 0, false, without_2, {.stmt = ended_elsewhere}, rules("removal without evidence")},
      {"presence by the second-smallest leaf", 1, false, {leaf(0, d0_), leaf(1, d1_, {}, 2)}, {.pres = {2}},
       rules("removal without evidence")},
      {"member adds a leaf", 0, false, {leaf(0, d0_), leaf(1, d1_, {}, 1), leaf(2, d2_), leaf(3, d3_)}, {},
       rules("members can't add leaves (joins are external commits)")},
      {"changes another leaf", 0, false, {leaf(0, d0_), leaf(1, d1_, {}, 2), leaf(2, d2_)}, {},
       rules("commit changed another member's leaf")},
      {"committer gone", 4, false, old_tree, {}, rules("committer not in the new tree")},
      {"own leaf goes backwards", 1, false, {leaf(0, d0_), leaf(1, d1_, {}, 0), leaf(2, d2_)}, {},
       rules("leaf update went backwards")},
      {"role changes", 1, false, {leaf(0, d0_), leaf(1, d1_, {.role = "owner"}, 1), leaf(2, d2_)}, {},
       rules("leaf update went backwards")},
      {"older ticket", 1, false, {leaf(0, d0_), leaf(1, d1_, {.iat = 999}, 1), leaf(2, d2_)}, {},
       rules("leaf update went backwards")},
      {"join removes another leaf", 3, true, {leaf(0, d0_), leaf(1, d1_, {}, 1), leaf(3, d3_)}, {},
       rules("external commit may only replace its own old leaf")},
      {"join adds two", 3, true, {leaf(0, d0_), leaf(1, d1_, {}, 1), leaf(2, d2_), leaf(3, d3_), leaf(4, d1b_)}, {},
       rules("external commit must add exactly its committer")},
      {"join changes a leaf", 3, true, {leaf(0, d0_, {}, 1), leaf(1, d1_, {}, 1), leaf(2, d2_), leaf(3, d3_)}, {},
       rules("external commit changed another leaf")},
      {"6145 bytes of commit data", 0, false, old_tree, {.stmt = std::string(6140, 'x')}, malformed("commit ad size")},
      {"bad statement", 0, false, without_2, {.stmt = "x.y"}, malformed("base64")},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto r = check(old_tree, c.new_tree, c.committer, c.external, c.ad);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.want);
  }
}

TEST_F(CommitRulesTest, PresenceCap) {
  // Two leaves go, so pr has to rise by two. From 1 to 3 passes; 1 to 1 and 2 to 3 rise too
  // little; 3 to 5 rises by the right amount but ends above the cap.
  const struct { uint32_t old_pr, new_pr; bool ok; } kCases[] = {{1, 3, true}, {3, 5, false}, {1, 1, false}, {2, 3, false}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.old_pr);
    auto r = check({leaf(0, d0_, {}, c.old_pr), leaf(1, d1_), leaf(2, d2_), leaf(3, d3_)},
                   {leaf(0, d0_, {}, c.new_pr), leaf(1, d1_)}, 0, false, {.pres = {2, 3}});
    EXPECT_EQ(r.ok(), c.ok);
    if (!c.ok) {
      EXPECT_EQ(r.error(), rules("presence removal cap"));
    }
  }
}

TEST_F(CommitRulesTest, ExpiryAndOpenDoor) {
  // Group time 4720 = exp 4600 + 120: not expired (the comparison is strict).
  auto at_edge = check({leaf(0, d0_, {.iat = 4720}), leaf(1, d1_)}, {leaf(0, d0_, {.iat = 4720})}, 0, false);
  EXPECT_EQ(at_edge.error(), rules("removal without evidence"));
  // One second more, 4721 against 4720, and the same removal passes with no commit data at all:
  // expiry is read from the old table.
  auto past = check({leaf(0, d0_, {.iat = 4721}), leaf(1, d1_)}, {leaf(0, d0_, {.iat = 4721})}, 0, false);
  ASSERT_TRUE(past);
  EXPECT_EQ(past->summary.removals[0].reason, "expired");
  // The joiner is held to the group time of the members already there: 5000 is past the 4720 at
  // which its ticket runs out.
  auto joiner = check({leaf(0, d0_, {.iat = 5000})}, {leaf(0, d0_, {.iat = 5000}), leaf(1, d1_)}, 1, true);
  EXPECT_EQ(joiner.error(), rules("joiner ticket expired in group time"));

  // check() passes policy_ on to both the table and the rules, so everything below runs under the
  // open-door policy.
  policy_.door = true;
  const TicketFields door{.door = true}, stranger{.door = true, .lock = {"room"}};
  // A stranger may still commit when nobody is removed, which shows that the refusal below comes
  // from the removal and not from the committer alone.
  auto update = check({leaf(0, d0_, stranger), leaf(1, d1_, door)}, {leaf(0, d0_, stranger, 0), leaf(1, d1_, door)}, 0, false);
  EXPECT_TRUE(update);
  // Sound evidence against uid 11: newer than the ticket and without that user. The removal is
  // refused even so, because of who commits it.
  const std::string voids = signer_.statement({.ts = 1001, .members = {10}});
  auto removal = check({leaf(0, d0_, stranger), leaf(1, d1_, door)}, {leaf(0, d0_, stranger)}, 0, false, {.stmt = voids});
  EXPECT_EQ(removal.error(), rules("an Open Door stranger may not remove members"));
}

// The view of the member being removed, which gets the commit, the removed leaves and its old
// table, and decides whether its removal was justified. The value returned on success tells
// whether it went for absence alone.
TEST_F(CommitRulesTest, SelfRemoval) {
  // The tickets of iat 5000 set group time to 5000, so leaf 3 with its default ticket is the only
  // expired one.
  const auto old = table({leaf(0, d0_, {.iat = 5000}), leaf(1, d1_, {.iat = 5000}), leaf(2, d2_, {.iat = 5000}),
                          leaf(3, d3_)});
  const auto keys = signer_.site_keys();
  // The statements carry ts 6000 to be newer than the iat 5000 tickets. When a statement and
  // absence both fit the same leaf, the statement counts and the result is false, so a member that
  // was put out does not come back by itself.
  const struct { const char* name; uint32_t own, committer; CommitAd ad; std::vector<uint32_t> removed; std::optional<E2eError> want; bool for_absence = false; } kCases[] = {
      {"expired", 3, 0, {}, {3}, std::nullopt},
      {"absent, removed by the elected remover", 2, 0, {.pres = {2}}, {2}, std::nullopt, true},
      // Leaf 0 goes by statement in the same commit: leaf 1 is the elected remover.
      {"absent, lower leaf removed too", 2, 1, {.stmt = signer_.statement({.ts = 6000, .members = {11, 12, 13}}), .pres = {2}},
       {0, 2}, std::nullopt, true},
      {"named by the statement and absent", 2, 0, {.stmt = signer_.statement({.ts = 6000, .members = {10, 11, 13}}), .pres = {2}},
       {2}, std::nullopt},
      {"absent, not the elected remover", 2, 1, {.pres = {2}}, {2}, rules("removal without evidence")},
      {"not in the old tree", 7, 0, {}, {7}, rules("not in the old tree")},
      {"unknown committer", 2, 9, {.pres = {2}}, {2}, rules("committer unknown")},
      {"commit data", 2, 0, {.stmt = std::string(6140, 'x')}, {2}, malformed("commit ad size")},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto st = self_removal_check(old, c.own, keys, c.committer, false, commit_ad_encode(c.ad), c.removed);
    EXPECT_EQ(st.ok(), !c.want);
    if (c.want) {
      EXPECT_EQ(st.error(), *c.want);
    } else {
      EXPECT_EQ(*st, c.for_absence);  // only an absence removal may join again by itself
    }
  }
  // An external commit that takes out leaf 2 is accepted without evidence, and the result is
  // false: the old leaf was replaced by a join, so it has no cause to join again.
  auto resync = self_removal_check(old, 2, keys, 5, true, {}, {2});
  ASSERT_TRUE(resync);
  EXPECT_FALSE(*resync);
}

// Takes whole commits through three live groups: one that everyone accepts, one damaged on the
// way, one the rules refuse and two that compete for the same epoch.
TEST_F(GroupFixture, CommitsOnRealGroups) {
  Peer& a = add(1, 1);
  Peer& b = add(2, 2);
  Peer& c = add(3, 3);
  // The order fixes the leaf numbers: a is leaf 0, b leaf 1 and c leaf 2. Each join is a commit,
  // so the group stands at epoch 2 afterwards.
  create(a);
  join(b, a);
  join(c, a);
  Random& random = SystemRandom::instance();
  // A presence removal by the elected remover passes everywhere and raises its pr.
  auto commit = room_commit_removals(a.room, {}, {.pres = {2}}, random);
  ASSERT_TRUE(commit);
  const Bytes flipped = [&] {
    Bytes f = *commit;
    // One changed bit in the middle of the message is enough for b to refuse it, and its member
    // table and epoch must stay as they were so that the real commit still applies below.
    f[f.size() / 2] ^= 1;
    return f;
  }();
  const auto members_before = b.room.members;
  EXPECT_EQ(room_check_commit(b.room, flipped).kind, CheckOutcome::Kind::kFailed);
  EXPECT_EQ(b.room.members, members_before);
  EXPECT_EQ(b.room.group->epoch(), 2u);
  // The outcomes come in the order the peers were added: a, b, c.
  const auto outcomes = deliver(*commit);
  EXPECT_EQ(outcomes[0].kind, CheckOutcome::Kind::kOwnApplied);
  EXPECT_EQ(outcomes[1].kind, CheckOutcome::Kind::kApplied);
  EXPECT_EQ(outcomes[1].summary.removals, (std::vector<CommitRemoval>{{3, 2, "presence"}}));
  EXPECT_EQ(outcomes[2].kind, CheckOutcome::Kind::kRemoved);
  EXPECT_EQ(a.room.pr, 1u);
  // The removed member lets go of its group, which is what allows it to join afresh below.
  EXPECT_FALSE(c.room.group);
  expect_agreement();

  // An own commit that the others' rules refuse leaves this member in the old
  // epoch too, with the pending commit dropped.
  join(c, a);
  // Making a removal without evidence succeeds; the rules are applied when the commit is checked,
  // to the member's own commit as well.
  auto bad = room_commit_removals(b.room, {2}, {}, random);
  ASSERT_TRUE(bad);
  const uint64_t epoch = b.room.group->epoch();
  auto own = room_check_commit(b.room, *bad);
  EXPECT_EQ(own.error, rules("removal without evidence"));
  EXPECT_EQ(b.room.group->epoch(), epoch);
  EXPECT_FALSE(b.room.pending_commit);
  EXPECT_FALSE(b.room.group->has_pending_commit());

  // Another member's commit wins while ours waits: ours is dropped.
  auto mine = room_commit_leaf_update(b.room, {}, std::nullopt, random);
  auto theirs = room_commit_leaf_update(a.room, {}, std::nullopt, random);
  ASSERT_TRUE(mine && theirs);
  const auto won = deliver(*theirs);
  EXPECT_EQ(won[1].kind, CheckOutcome::Kind::kApplied);
  EXPECT_FALSE(b.room.pending_commit);
  EXPECT_EQ(room_check_commit(b.room, *mine).kind, CheckOutcome::Kind::kFailed);
  expect_agreement();
}

TEST_F(GroupFixture, ApplicationMessages) {
  Peer& a = add(1, 1);
  Peer& b = add(2, 2);
  create(a);
  join(b, a);
  Random& random = SystemRandom::instance();
  auto sealed = app_message_seal(a.room, as_bytes("hello"), random);
  ASSERT_TRUE(sealed);
  auto opened = app_message_open(b.room, *sealed);
  ASSERT_TRUE(opened);
  // The sender is a leaf number, and a created the group, so it is leaf 0.
  EXPECT_EQ(opened->sender, 0u);
  EXPECT_EQ(as_chars(opened->plaintext.span()), "hello");
  EXPECT_EQ(app_message_open(b.room, *sealed).error(), kRefusedError);  // replayed
  auto commit = room_commit_leaf_update(a.room, {}, std::nullopt, random);
  // A genuine commit from the same group is still refused here because it is not a private
  // message, so handshakes can't pass through the application path.
  EXPECT_EQ(app_message_open(b.room, *commit).error(), rules("app messages must be private"));
  EXPECT_EQ(app_message_open(b.room, Bytes{1, 2}).error(), malformed("app message"));
  // Zero bytes one over the limit give the size error and not the parse error, so the length is
  // checked before parsing. The handshake check below works the same way.
  EXPECT_EQ(app_message_open(b.room, Bytes(kMaxAppMessageLen + 1, 0)).error(), malformed("app message size"));
  // A room with no group: sealing, opening and checking a commit all answer with the same error.
  RoomGroup none;
  EXPECT_EQ(app_message_seal(none, as_bytes("x"), random).error(), kNoGroupError);
  EXPECT_EQ(app_message_open(none, *sealed).error(), kNoGroupError);
  EXPECT_EQ(room_check_commit(b.room, Bytes(kMaxHandshakeLen + 1, 0)).error, malformed("handshake size"));
  // The reverse mix-up: an application message handed to the commit check is refused.
  EXPECT_EQ(room_check_commit(b.room, *sealed).error, kRefusedError);
  EXPECT_EQ(room_check_commit(none, *sealed).error, kNoGroupError);
}

TEST_F(GroupFixture, RemovalCandidatesTakeTheFirstFour) {
  Peer& a = add(1, 1);
  create(a);
  // Users 2 to 7 join in order and take leaves 1 to 6, so there are more candidates than one
  // commit takes.
  for (uint8_t i = 2; i <= 7; ++i) join(add(i, i), a);
  // A ticket of iat 5000 moves group time past the others' expiry.
  deliver(*room_refresh_ticket(a.room, signer_.ticket(a.device, {.iat = 5000}), SystemRandom::instance()));
  auto [leaves, ad] = removal_candidates(a.room, std::nullopt);
  // All of leaves 1 to 6 have expired, as 5000 is past 4720, but only the lowest four are taken.
  // Leaf 0 has the fresh ticket and stays out.
  EXPECT_EQ(leaves, (std::vector<uint32_t>{1, 2, 3, 4}));
  // Expiry needs no proof in the commit, so its data stays empty.
  EXPECT_EQ(ad, CommitAd{});
  // Every user is still listed as a member, so the ended flag alone voids the tickets.
  const std::string text = signer_.statement({.ts = 6000, .members = {1, 2, 3, 4, 5, 6, 7}, .ended = true});
  auto stmt = e2e_statement_parse(signer_.site_keys(), text);
  auto [by_statement, with_stmt] = removal_candidates(a.room, HeldStatement{text, *stmt});
  EXPECT_EQ(by_statement.size(), 4u);
  // The signed text itself goes into the commit data, since the other members need it to verify
  // the removals for themselves.
  EXPECT_EQ(with_stmt.stmt, text);
}

}  // namespace
}  // namespace hv::e2e
