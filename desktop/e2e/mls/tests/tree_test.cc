// The ratchet tree against the published tree-operation and update-path
// vectors, and a path created here that every other leaf can decrypt.
#include <gtest/gtest.h>

#include "desktop/e2e/mls/src/codec.h"
#include "desktop/e2e/mls/src/crypto.h"
#include "desktop/e2e/mls/src/ratchet_tree.h"
#include "desktop/e2e/mls/tests/vectors.h"
#include "desktop/e2e/mls/src/tree_math.h"
#include "desktop/e2e/mls/src/treekem.h"

namespace hv::mls {
namespace {

using testing::hex;
using testing::load_vectors;
using testing::num;
using testing::to_bytes;


// Uses EXPECT because ASSERT needs a void function. If the input can't be read, the failure is
// recorded and an empty tree is returned, so callers go on with that.
RatchetTree tree_from(const Bytes& bytes) {
  RatchetTreeWire wire;
  EXPECT_TRUE(decode_exact(bytes, wire));
  auto tree = RatchetTree::from_wire(wire);
  EXPECT_TRUE(tree);
  return tree.value_or(RatchetTree{});
}

TEST(RatchetTreeTest, RemoveMatchesPublishedVectors) {
  int removes = 0;
  for (const auto& v : load_vectors("tree-operations.json")) {
    Proposal p;
    ASSERT_TRUE(decode_exact(hex(v["proposal"]), p));
    const auto* remove = std::get_if<Remove>(&p);
    if (!remove) continue;  // joins and updates don't happen in our groups
    ++removes;
    RatchetTree tree = tree_from(hex(v["tree_before"]));
    EXPECT_EQ(tree.tree_hash(), hex(v["tree_hash_before"]));
    // The vector must name an occupied leaf; otherwise the removal below would test nothing.
    ASSERT_TRUE(tree.leaf(remove->removed));
    tree.remove_leaf(remove->removed);
    // Comparing the whole encoding also catches wrongly blanked parents and a tree that wasn't cut
    // back after its last leaf went.
    EXPECT_EQ(encode_to_bytes(tree.to_wire()), hex(v["tree_after"]));
    EXPECT_EQ(tree.tree_hash(), hex(v["tree_hash_after"]));
  }
  // Guards against a filter or file change that would skip every vector and let the test pass
  // without comparing anything.
  EXPECT_EQ(removes, 2);
}

// The private side of one leaf. `keys` is indexed by node number, not leaf number, and holds the
// leaf's own key along with those of the parents it knows.
struct Member {
  uint32_t leaf;
  NodeKeys keys;
};

std::vector<Member> private_members(const nlohmann::json& v) {
  std::vector<Member> out;
  for (const auto& lp : v["leaves_private"]) {
    Member m{static_cast<uint32_t>(lp["index"]), {}};
    // Converts the leaf number to a node number first: leaf 2, for example, is node 4.
    m.keys[tree_math::leaf_node(m.leaf)] = SecretBytes(hex(lp["encryption_priv"]));
    for (const auto& ps : lp["path_secrets"]) {
      // The vectors give path secrets instead of keys, so the key pair is derived and its private
      // half kept.
      m.keys[static_cast<uint32_t>(ps["node"])] = node_key_pair(hex(ps["path_secret"])).private_key;
    }
    out.push_back(std::move(m));
  }
  return out;
}

// Builds the context that path secrets are encrypted under. `tree_hash` must be that of the tree
// with the path already merged, and both sides need identical bytes or decryption fails.
Bytes provisional_context(const nlohmann::json& v, const Bytes& tree_hash) {
  GroupContext ctx;
  ctx.group_id = hex(v["group_id"]);
  ctx.epoch = num(v["epoch"]);
  ctx.tree_hash = tree_hash;
  ctx.confirmed_transcript_hash = hex(v["confirmed_transcript_hash"]);
  return encode_to_bytes(ctx);
}

TEST(TreeKemTest, MergesAndDecryptsPublishedPaths) {
  for (const auto& v : load_vectors("treekem.json")) {
    const RatchetTree base = tree_from(hex(v["ratchet_tree"]));
    EXPECT_TRUE(base.parent_hashes_valid());
    for (const auto& up : v["update_paths"]) {
      const uint32_t sender = up["sender"];
      SCOPED_TRACE(sender);
      UpdatePath path;
      ASSERT_TRUE(decode_exact(hex(up["update_path"]), path));
      EXPECT_TRUE(leaf_node_valid(path.leaf_node, hex(v["group_id"]), sender, {}));
      // Merging changes the tree, so each update path starts from its own copy of the base.
      RatchetTree tree = base;
      ASSERT_TRUE(treekem_merge(tree, sender, path));
      EXPECT_EQ(tree.tree_hash(), hex(up["tree_hash_after"]));
      EXPECT_TRUE(tree.parent_hashes_valid());
      const Bytes ctx = provisional_context(v, tree.tree_hash());
      // Members are built anew for each path, so nothing done to their keys carries over to the
      // next one.
      for (Member& m : private_members(v)) {
        if (m.leaf == sender) continue;
        SecretBytes path_secret;
        auto commit_secret = treekem_decrypt(tree, sender, m.leaf, path, ctx, m.keys, &path_secret);
        ASSERT_TRUE(commit_secret) << m.leaf;
        // The expected path secret is looked up by the receiver's leaf, as receivers in different
        // parts of the tree enter the path at different nodes.
        EXPECT_EQ(to_bytes(path_secret.span()), hex(up["path_secrets"][m.leaf]));
        EXPECT_EQ(to_bytes(commit_secret->span()), hex(up["commit_secret"]));
      }
      // A path with one node key changed no longer chains to the leaf.
      if (!path.nodes.empty()) {
        // A path can have no nodes, and back() on an empty vector is undefined.
        UpdatePath bad = path;
        bad.nodes.back().encryption_key[0] ^= 1;
        RatchetTree t2 = base;
        EXPECT_FALSE(treekem_merge(t2, sender, bad));
      }
    }
  }
}

TEST(TreeKemTest, CreatedPathIsDecryptedByEveryOtherLeaf) {
  for (const auto& v : load_vectors("treekem.json")) {
    const RatchetTree base = tree_from(hex(v["ratchet_tree"]));
    std::vector<Member> members = private_members(v);
    const Bytes group_id = hex(v["group_id"]);
    for (const auto& lp : v["leaves_private"]) {
      const uint32_t sender = lp["index"];
      RatchetTree tree = base;
      // Copies the sender's current leaf to serve as the starting point for the new one.
      LeafNode leaf = *tree.leaf(sender);
      auto created = treekem_create(tree, sender, leaf, hex(lp["signature_priv"]), group_id,
                                    SystemRandom::instance());
      ASSERT_TRUE(created);
      EXPECT_TRUE(tree.parent_hashes_valid());
      EXPECT_TRUE(leaf_node_valid(created->path.leaf_node, group_id, sender, {}));
      const Bytes ctx = provisional_context(v, tree.tree_hash());
      // Encryption is a separate step after creation, because the context includes the tree hash,
      // which is known only once the new path is in the tree.
      ASSERT_TRUE(treekem_encrypt(tree, sender, *created, ctx, SystemRandom::instance()));
      // Taken by value, so each sender's round starts with the members' original keys.
      for (Member m : members) {
        if (m.leaf == sender) continue;
        // The receiver starts from the old tree and sees only the path. Reaching the sender's tree
        // hash shows that both hold the same tree, and so the same context.
        RatchetTree theirs = base;
        ASSERT_TRUE(treekem_merge(theirs, sender, created->path));
        EXPECT_EQ(theirs.tree_hash(), tree.tree_hash());
        auto commit_secret = treekem_decrypt(theirs, sender, m.leaf, created->path, ctx, m.keys);
        ASSERT_TRUE(commit_secret) << sender << " -> " << m.leaf;
        EXPECT_EQ(*commit_secret, created->commit_secret);
      }
    }
  }
}

TEST(RatchetTreeTest, RefusesMalformedShapes) {
  LeafNode leaf;
  leaf.encryption_key.assign(32, 1);
  // Leaves and parents alternate, starting and ending with a leaf, and the last one may not be
  // blank, so the node count is odd. In the last case the parent lists leaf 5 as unmerged, though
  // the tree has only leaves 0 and 1.
  const struct { const char* name; std::vector<std::optional<Node>> nodes; } kCases[] = {
      {"empty", {}},
      {"even count", {Node{leaf}, std::nullopt}},
      {"trailing blank", {Node{leaf}, std::nullopt, std::nullopt}},
      {"parent at a leaf slot", {Node{ParentNode{}}}},
      {"leaf at a parent slot", {Node{leaf}, Node{leaf}, Node{leaf}}},
      {"unmerged leaf outside", {Node{leaf}, Node{ParentNode{{}, {}, {5}}}, Node{leaf}}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(RatchetTree::from_wire(RatchetTreeWire{c.nodes}));
  }
}

}  // namespace
}  // namespace hv::mls
