// Groups of several clients behind an ordering relay in memory: creation,
// external joins and resyncs, removals, path updates and application
// messages, with every member agreeing on each epoch; tampering is refused.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "desktop/e2e/mls/src/crypto.h"
#include "desktop/e2e/mls/mls.h"
#include "testing/hex.h"

namespace hv::mls {
namespace {

Bytes bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

// One party in a room. `group` is empty before the client joins, after a removal and after a
// simulated loss of state. `joining` holds the result of an external join until the relay hands
// its commit back, and only then does it become `group`.
struct Client {
  std::string name;
  ClientConfig config;
  std::optional<Group> group;
  std::optional<ExternalJoin> joining;
};

// Draws a new random signing seed on each call, so two configs with the same identity still have
// different signature keys. The duplicate-identity case relies on this: its second "alice" differs
// from the first in everything but the identity.
ClientConfig make_config(const std::string& identity) {
  ClientConfig c;
  c.signing_seed = SecretBytes(kSignKeyLen);
  SystemRandom::instance().fill(c.signing_seed.mutable_span());
  c.credential.identity.assign(identity.begin(), identity.end());
  c.extension_types = {0xF0B0, 0xF0B1};
  // Same device, same identity: a leaf may only be replaced by its owner.
  c.hooks.valid_successor = [](const Credential& a, const Credential& b) { return a.identity == b.identity; };
  // Caps a commit at five proposals. The largest commit these tests deliver removes two leaves, so
  // it stays within the cap.
  c.hooks.proposal_filter = [](bool, const std::vector<Proposal>& p) { return p.size() <= 5; };
  return c;
}

// An ordering relay: the first handshake of an epoch wins and goes to everyone.
class Room {
 public:
  // Clients are held through unique_ptr, so the returned reference stays valid when the vector
  // grows. A new client has no group, and deliver skips it until it joins.
  Client& add(const std::string& name) {
    clients_.push_back(std::make_unique<Client>());
    Client& c = *clients_.back();
    c.name = name;
    c.config = make_config(name);
    return c;
  }

  // Starts the group at epoch 0 with the creator on leaf 0; each delivered commit then adds one
  // epoch. Like the other helpers here, it uses ASSERT, which on failure returns from the helper
  // only, so the calling test carries on.
  void create(Client& c) {
    auto g = Group::create(c.config, as_bytes("group-1"), {{0xF0B0, {1, 2, 3}}}, {{0xF0B1, {4}}},
                           SystemRandom::instance());
    ASSERT_TRUE(g);
    c.group = std::move(*g);
  }

  // Joins `c` with group info taken from `via`, which must hold a group. Passing `remove_leaf`
  // makes it a resync: the same commit removes the old leaf and adds the new one. The commit goes
  // through deliver, so the existing members move to the new epoch together with the joiner.
  void join(Client& c, const Client& via, std::optional<uint32_t> remove_leaf = std::nullopt) {
    auto info = via.group->group_info();
    ASSERT_TRUE(info);
    auto j = Group::join_external(c.config, *info, {{0xF0B1, {5}}}, remove_leaf, as_bytes("ad"),
                                  SystemRandom::instance());
    ASSERT_TRUE(j) << error_text(j.error());
    // Copied out first, because the next line moves the whole join result, commit included, into
    // the client.
    const Bytes commit = j->commit;
    c.joining = std::move(*j);
    deliver(commit, &c);
  }

  // Adds the named clients; the first creates the group and the others join
  // through it, one after the other.
  std::vector<Client*> start(std::initializer_list<const char*> names) {
    std::vector<Client*> out;
    for (const char* name : names) out.push_back(&add(name));
    create(*out[0]);
    // Every join goes through the creator, but deliver updates all earlier joiners too. Three
    // names therefore end at epoch 2, with leaves 0, 1 and 2 in the order given.
    for (size_t i = 1; i < out.size(); ++i) join(*out[i], *out[0]);
    return out;
  }

  // Hands a handshake to every member in order; `from` takes its own commit.
  void deliver(const Bytes& commit, Client* from) {
    for (auto& c : clients_) {
      if (c.get() == from) {
        // A committer doesn't process its own commit. A joiner takes over the group built by
        // join_external, while an existing member applies the commit that it left pending.
        if (c->joining) {
          // The group has to be moved out before the reset, which destroys the join result holding
          // it.
          c->group = std::move(c->joining->group);
          c->joining.reset();
        } else {
          ASSERT_TRUE(c->group->apply_pending_commit());
        }
        continue;
      }
      if (!c->group) continue;
      // Processing runs on a copy that replaces the group only on success, so a refused commit
      // leaves the member at its old epoch. The failed assertion also ends the delivery, and later
      // clients don't get the commit.
      Group copy = *c->group;
      auto r = copy.process_commit(commit);
      ASSERT_TRUE(r) << c->name << ": " << error_text(r.error());
      // A removed member doesn't advance to the new epoch. Its state is dropped here, since
      // check_agreement would otherwise compare an old epoch with the new one.
      if (r->removed_self) {
        c->group.reset();
      } else {
        c->group = std::move(copy);
      }
    }
    check_agreement();
  }

  // Compares each client that holds a group with the first such client. Equal authenticators and
  // exported secrets show that the members derived the same keys, not just the same epoch number.
  // With fewer than two groups there is nothing to compare.
  void check_agreement() {
    const Group* first = nullptr;
    for (auto& c : clients_) {
      if (!c->group) continue;
      if (!first) {
        first = &*c->group;
        continue;
      }
      SCOPED_TRACE(c->name);
      EXPECT_EQ(c->group->epoch(), first->epoch());
      EXPECT_EQ(c->group->epoch_authenticator(), first->epoch_authenticator());
      EXPECT_EQ(c->group->export_secret("test", as_bytes("ctx"), 32),
                first->export_secret("test", as_bytes("ctx"), 32));
      EXPECT_EQ(c->group->members().size(), first->members().size());
    }
  }

  // Seals one message and opens it in every other member's live group, which uses up that
  // message's key there. The sender is left out because open refuses a client's own messages with
  // kOwnMessage.
  void expect_message_reaches_all(Client& from, const std::string& text) {
    auto sealed = from.group->seal(as_bytes(text), as_bytes("app-ad"), SystemRandom::instance());
    ASSERT_TRUE(sealed);
    for (auto& c : clients_) {
      if (c.get() == &from || !c->group) continue;
      auto opened = c->group->open(*sealed);
      ASSERT_TRUE(opened) << c->name << ": " << error_text(opened.error());
      EXPECT_EQ(opened->sender, from.group->own_leaf());
      EXPECT_EQ(as_chars(opened->data.span()), text);
      EXPECT_EQ(opened->authenticated_data, bytes("app-ad"));
    }
  }

  size_t members_with_group() const {
    size_t n = 0;
    for (auto& c : clients_) n += c->group ? 1 : 0;
    return n;
  }

 private:
  std::vector<std::unique_ptr<Client>> clients_;
};

TEST(GroupTest, FourClientsAgreeThroughJoinsResyncRemovalsAndUpdates) {
  Room room;
  Client& a = room.add("alice");
  Client& b = room.add("bob");
  Client& c = room.add("carol");
  Client& d = room.add("dave");
  room.create(a);
  room.join(b, a);
  room.join(c, b);
  // Bob and Dave join through Alice but Carol through Bob, so group info from a member who didn't
  // create the group is used as well.
  room.join(d, a);
  EXPECT_EQ(a.group->members().size(), 4u);
  // Creation is epoch 0 and each of the three joins adds one.
  EXPECT_EQ(a.group->epoch(), 3u);
  room.expect_message_reaches_all(a, "hello from alice");
  room.expect_message_reaches_all(d, "hello from dave");

  // Carol loses her state and rejoins, removing her stale leaf.
  const uint32_t carol_leaf = c.group->own_leaf();
  // The leaf index had to be read before this reset, as it is gone with the group. The rejoin
  // needs it to name the leaf to remove.
  c.group.reset();
  room.join(c, a, carol_leaf);
  // Still four members: the resync removed the old leaf and added a new one in a single commit.
  // The successor hook allows it because both leaves carry the identity "carol".
  EXPECT_EQ(a.group->members().size(), 4u);
  room.expect_message_reaches_all(c, "carol is back");

  // Bob removes Dave with authenticated data; then a path-only update by Carol.
  auto removal = b.group->commit({{d.group->own_leaf()}, std::nullopt, bytes("evidence")},
                                 SystemRandom::instance());
  ASSERT_TRUE(removal);
  room.deliver(*removal, &b);
  EXPECT_FALSE(d.group);
  EXPECT_EQ(a.group->members().size(), 3u);
  // The fields are the leaves to remove, the new leaf extensions and the authenticated data. This
  // commit removes nobody and replaces the extensions of Carol's own leaf.
  auto update = c.group->commit({{}, std::vector<Extension>{{0xF0B1, {9, 9}}}, {}}, SystemRandom::instance());
  ASSERT_TRUE(update);
  room.deliver(*update, &c);
  // Reads the change from Alice's side, which shows that the new extensions travelled in the
  // commit and aren't just Carol's local state.
  for (const Member& m : a.group->members()) {
    if (m.leaf == c.group->own_leaf()) {
      EXPECT_EQ(m.extensions, (std::vector<Extension>{{0xF0B1, {9, 9}}}));
    }
  }
  room.expect_message_reaches_all(b, "after the update");
  room.expect_message_reaches_all(c, "from carol again");
  EXPECT_EQ(room.members_with_group(), 3u);
}

// Blank leaves in the middle, a joiner filling one (unmerged on its path),
// updates from both halves and a removal that shrinks the tree.
TEST(GroupTest, NineClientsAgreeAcrossBlanksAndTruncation) {
  Room room;
  std::vector<Client*> c;
  for (int i = 0; i < 9; ++i) c.push_back(&room.add("member-" + std::to_string(i)));
  room.create(*c[0]);
  // Each client joins through the one before it, so the group info comes from the newest member.
  // Client i ends up on leaf i, which the removals below depend on.
  for (int i = 1; i < 9; ++i) room.join(*c[i], *c[i - 1]);
  EXPECT_EQ(c[8]->group->own_leaf(), 8u);

  // Blanks leaves 2 and 5, and delivery drops the groups of clients 2 and 5. Neither may be used
  // as a sender or as `via` after this.
  auto remove = c[0]->group->commit({{2, 5}, std::nullopt, {}}, SystemRandom::instance());
  ASSERT_TRUE(remove);
  room.deliver(*remove, c[0]);
  Client& late = room.add("late");
  room.join(late, *c[7]);
  // A joiner takes the leftmost free leaf, so this is 2 rather than 5 or a new leaf 9.
  EXPECT_EQ(late.group->own_leaf(), 2u);
  // The committers sit on leaves 6, 1 and 2. Each update is delivered before the next is made,
  // because a commit is valid only in the epoch it was made for.
  for (Client* from : {c[6], c[1], &late}) {
    auto update = from->group->commit({}, SystemRandom::instance());
    ASSERT_TRUE(update);
    room.deliver(*update, from);
  }
  room.expect_message_reaches_all(late, "from the filled slot");
  room.expect_message_reaches_all(*c[8], "from the far end");

  // Leaf 8 is the only one beyond the first eight, so removing it lets the tree shrink back to
  // leaves 0 to 7.
  auto shrink = c[3]->group->commit({{8}, std::nullopt, {}}, SystemRandom::instance());
  ASSERT_TRUE(shrink);
  room.deliver(*shrink, c[3]);
  EXPECT_FALSE(c[8]->group);
  room.expect_message_reaches_all(*c[7], "after the shrink");
  room.join(*c[8], *c[0]);  // rejoins into the free slot 5
  // Leaf 2 was filled by the late joiner, so the leftmost free leaf is now 5. No leaf is named for
  // removal, as the old one went with the previous commit.
  EXPECT_EQ(c[8]->group->own_leaf(), 5u);
  room.expect_message_reaches_all(*c[8], "back again");
}

// Processes commits on copies and never delivers them, so Alice and Bob both stay at epoch 1
// throughout. That lets two competing joins be built from the same group info.
TEST(GroupTest, ProcessedCommitReportsWhatItDid) {
  Room room;
  Client& a = room.add("alice");
  Client& b = room.add("bob");
  Client& c = room.add("carol");
  room.create(a);
  room.join(b, a);
  auto info = a.group->group_info();
  ASSERT_TRUE(info);
  auto j = Group::join_external(c.config, *info, {}, std::nullopt, as_bytes("join-ad"), SystemRandom::instance());
  ASSERT_TRUE(j);
  Group copy = *a.group;
  auto r = copy.process_commit(j->commit);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->external);
  // For an external join the committer is the joiner itself, so this is the same leaf that
  // `joiner` reports: the first one free after Alice on 0 and Bob on 1.
  EXPECT_EQ(r->committer, 2u);
  EXPECT_EQ(r->epoch, 2u);
  EXPECT_EQ(r->authenticated_data, bytes("join-ad"));
  ASSERT_TRUE(r->joiner);
  EXPECT_EQ(r->joiner->leaf, 2u);
  EXPECT_EQ(r->joiner->credential, c.config.credential);
  EXPECT_EQ(copy.epoch(), 2u);
  EXPECT_EQ(a.group->epoch(), 1u);  // the original is untouched

  // Bob resyncs: his old state sees itself removed, and who took its place.
  auto resync = Group::join_external(b.config, *info, {}, b.group->own_leaf(), {}, SystemRandom::instance());
  ASSERT_TRUE(resync);
  // Bob is still at epoch 1, the epoch of `info`, because Carol's join was tried only on a copy of
  // Alice's group. The resync commit therefore fits his state.
  Group stale = *b.group;
  auto gone = stale.process_commit(resync->commit);
  ASSERT_TRUE(gone);
  EXPECT_TRUE(gone->removed_self);
  EXPECT_EQ(gone->removed, std::vector<uint32_t>{1});
  ASSERT_TRUE(gone->joiner);
  EXPECT_EQ(gone->joiner->credential, b.config.credential);
  // Learning of its own removal doesn't advance a group, which is why deliver discards it.
  EXPECT_EQ(stale.epoch(), 1u);
}

// Takes the buffer by value, so the caller's bytes stay intact for the next round. `at` must be
// below the size.
Bytes flip(Bytes b, size_t at) {
  b[at] ^= 0x01;
  return b;
}

TEST(GroupTest, RefusesTamperedCommitsAndMessages) {
  Room room;
  const auto m = room.start({"alice", "bob", "carol"});
  Client &a = *m[0], &b = *m[1], &c = *m[2];
  // The commit stays pending in Bob's group until it is delivered further down, where deliver has
  // him apply it. Until then all three members remain at epoch 2.
  auto commit = b.group->commit({{}, std::nullopt, bytes("ad")}, SystemRandom::instance());
  ASSERT_TRUE(commit);
  const Group before = *a.group;
  // Every single-bit flip is refused, and the group state stays as it was.
  for (size_t at = 0; at < commit->size(); at += 7) {
    Group copy = *a.group;
    EXPECT_FALSE(copy.process_commit(flip(*commit, at))) << at;
    EXPECT_EQ(copy.epoch(), before.epoch());
    EXPECT_EQ(copy.epoch_authenticator(), before.epoch_authenticator());
  }
  // The genuine commit still works after all that.
  Group copy = *a.group;
  ASSERT_TRUE(copy.process_commit(*commit));
  // Our own commit echoed back is recognised, not processed.
  Group own = *b.group;
  // Bob's copy still holds the pending commit. The distinct error lets a caller tell an echo from
  // the relay apart from a bad commit, and apply the pending one instead.
  auto r = own.process_commit(*commit);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), Error::kOwnMessage);
  // A commit for an old epoch is refused.
  room.deliver(*commit, &b);
  Group later = *a.group;
  // Delivery moved Alice from epoch 2 to 3, but the commit was made for epoch 2.
  auto stale = later.process_commit(*commit);
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error(), Error::kWrongEpoch);

  auto sealed = a.group->seal(as_bytes("secret"), {}, SystemRandom::instance());
  ASSERT_TRUE(sealed);
  // These attempts run on Carol's live group, not on copies. A failed open must therefore not use
  // up the message key, or the genuine message after the loop couldn't be opened.
  for (size_t at = 0; at < sealed->size(); at += 5) {
    EXPECT_FALSE(c.group->open(flip(*sealed, at))) << at;
  }
  ASSERT_TRUE(c.group->open(*sealed));
  EXPECT_FALSE(c.group->open(*sealed));  // each key opens once
}

TEST(GroupTest, OpensMessagesOutOfOrderOnceAndOnlyInTheirEpoch) {
  Room room;
  const auto m = room.start({"alice", "bob"});
  Client &a = *m[0], &b = *m[1];
  std::vector<Bytes> sealed;
  for (const char* text : {"one", "two", "three"}) {
    sealed.push_back(*a.group->seal(as_bytes(text), {}, SystemRandom::instance()));
  }
  // Opening the third message first takes Bob past the keys of the first two. Those keys have to
  // be kept for the messages that arrive later.
  for (size_t i : {2, 0, 1}) {
    auto opened = b.group->open(sealed[i]);
    ASSERT_TRUE(opened) << i;
  }
  // The key was deleted when the message was first opened, so a replay looks like any message that
  // can't be decrypted and has no error of its own.
  auto replay = b.group->open(sealed[0]);
  ASSERT_FALSE(replay);
  EXPECT_EQ(replay.error(), Error::kDecryptFailed);
  auto own = a.group->open(*a.group->seal(as_bytes("me"), {}, SystemRandom::instance()));
  ASSERT_FALSE(own);
  EXPECT_EQ(own.error(), Error::kOwnMessage);

  // Sealed at epoch 1 and not opened until the update has moved Bob to epoch 2. He hasn't seen it
  // before, so the refusal is about the epoch and not a replay.
  const Bytes old_epoch = *a.group->seal(as_bytes("late"), {}, SystemRandom::instance());
  auto update = a.group->commit({}, SystemRandom::instance());
  ASSERT_TRUE(update);
  room.deliver(*update, &a);
  auto late = b.group->open(old_epoch);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error(), Error::kWrongEpoch);
}

TEST(GroupTest, RefusesBadGroupInfoAndHookRefusals) {
  Room room;
  Client& a = room.add("alice");
  Client& b = room.add("bob");
  room.create(a);
  auto info = a.group->group_info();
  ASSERT_TRUE(info);
  // Samples every eleventh byte. Bob holds no group, so each attempt depends on the group info and
  // his config alone.
  for (size_t at = 0; at < info->size(); at += 11) {
    EXPECT_FALSE(Group::join_external(b.config, flip(*info, at), {}, std::nullopt, {}, SystemRandom::instance()))
        << at;
  }
  // Removing another member's leaf fails the successor hook.
  auto r = Group::join_external(b.config, *info, {}, 0u, {}, SystemRandom::instance());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), Error::kRefusedByHook);
  // A credential the hook refuses can't join.
  ClientConfig refused = b.config;
  // Changes a copy, since Bob's own config must stay acceptable for the last case below.
  refused.hooks.credential_ok = [](const Credential& c) { return as_chars(c.identity) != "bob"; };
  auto r2 = Group::join_external(refused, *info, {}, std::nullopt, {}, SystemRandom::instance());
  ASSERT_FALSE(r2);
  EXPECT_EQ(r2.error(), Error::kRefusedByHook);
  // A second leaf with an identity already in the tree is refused.
  ClientConfig twin = make_config("alice");
  // Supplies the string by which leaves are compared for duplicates. This config has its own
  // random signature key, so the refusal can't come from the duplicate-key check.
  twin.hooks.identity = [](const Credential& c) { return std::string(as_chars(c.identity)); };
  auto r4 = Group::join_external(twin, *info, {}, std::nullopt, {}, SystemRandom::instance());
  ASSERT_FALSE(r4);
  EXPECT_EQ(r4.error(), Error::kRefusedByHook);
  // A second leaf with a signature key already in the tree is refused.
  ClientConfig copycat = make_config("mallory");
  // Here the identity differs and only the key is shared, so the tree check refuses the join and
  // not a hook.
  copycat.signing_seed = a.config.signing_seed;
  auto r5 = Group::join_external(copycat, *info, {}, std::nullopt, {}, SystemRandom::instance());
  ASSERT_FALSE(r5);
  EXPECT_EQ(r5.error(), Error::kInvalidTree);
  // Other wire formats are recognised and refused.
  auto sealed = a.group->seal(as_bytes("x"), {}, SystemRandom::instance());
  ASSERT_TRUE(sealed);
  auto r3 = Group::join_external(b.config, *sealed, {}, std::nullopt, {}, SystemRandom::instance());
  ASSERT_FALSE(r3);
  EXPECT_EQ(r3.error(), Error::kUnsupported);
}

TEST(GroupTest, ProposalHookSeesEveryCommitAndCanRefuse) {
  Room room;
  const auto m = room.start({"alice", "bob", "carol"});
  Client &a = *m[0], &b = *m[1], &c = *m[2];
  // A resync join shows the hook an ExternalInit and the Remove of the old leaf.
  std::vector<std::pair<bool, std::vector<ProposalType>>> seen;
  ClientConfig watched = c.config;
  // Records what the joiner's own hook is shown when join_external builds the commit. The result
  // is thrown away, so the room doesn't move on and Carol keeps her leaf.
  watched.hooks.proposal_filter = [&](bool external, const std::vector<Proposal>& ps) {
    std::vector<ProposalType> types;
    for (const auto& p : ps) types.push_back(proposal_type(p));
    seen.emplace_back(external, types);
    return true;
  };
  auto info = a.group->group_info();
  ASSERT_TRUE(info);
  ASSERT_TRUE(Group::join_external(watched, *info, {}, c.group->own_leaf(), {}, SystemRandom::instance()));
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_TRUE(seen[0].first);
  EXPECT_EQ(seen[0].second, (std::vector<ProposalType>{ProposalType::kExternalInit, ProposalType::kRemove}));

  // A member whose hook refuses removals refuses such a commit, state unchanged.
  Client& strict = room.add("strict");
  // Must be set before the join, which hands this config to the new group. It replaces the default
  // filter; the join itself passes because it removes no leaf.
  strict.config.hooks.proposal_filter = [](bool, const std::vector<Proposal>& ps) {
    for (const auto& p : ps) {
      if (proposal_type(p) == ProposalType::kRemove) return false;
    }
    return true;
  };
  room.join(strict, a);
  auto removal = b.group->commit({{c.group->own_leaf()}, std::nullopt, {}}, SystemRandom::instance());
  ASSERT_TRUE(removal);
  Group copy = *strict.group;
  auto r = copy.process_commit(*removal);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), Error::kRefusedByHook);
  EXPECT_EQ(copy.epoch(), strict.group->epoch());
  // The hook also applies to commits the member makes itself, so strict can't create a removal
  // that it would refuse from others.
  EXPECT_FALSE(strict.group->commit({{c.group->own_leaf()}, std::nullopt, {}}, SystemRandom::instance()));
}

TEST(GroupTest, CommitRefusesBadRemovals) {
  Room room;
  // The vector returned by start is a temporary, but the room owns the clients, so the reference
  // outlives it.
  Client& a = *room.start({"alice", "bob"})[0];
  // Alice is on leaf 0 and Bob on leaf 1, so 7 names an empty leaf. The last case repeats a leaf
  // that would be valid if listed once.
  const struct { const char* name; std::vector<uint32_t> remove; } kCases[] = {
      {"ourselves", {0}}, {"unknown leaf", {7}}, {"twice", {1, 1}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto r = a.group->commit({c.remove, std::nullopt, {}}, SystemRandom::instance());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), Error::kInvalidProposal);
  }
  // A refused commit leaves nothing pending, so the valid one below starts from a clean state.
  EXPECT_FALSE(a.group->has_pending_commit());
  ASSERT_TRUE(a.group->commit({{1}, std::nullopt, {}}, SystemRandom::instance()));
  EXPECT_TRUE(a.group->has_pending_commit());
  a.group->clear_pending_commit();
  // With the pending commit cleared there is nothing to apply, and the call reports failure
  // instead of changing the epoch.
  EXPECT_FALSE(a.group->apply_pending_commit());
}

}  // namespace
}  // namespace hv::mls
