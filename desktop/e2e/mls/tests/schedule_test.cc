// Known answers for tree math, the key schedule, transcript hashes and the
// secret tree.
#include <gtest/gtest.h>

#include "desktop/e2e/mls/src/codec.h"
#include "desktop/e2e/mls/src/crypto.h"
#include "desktop/e2e/mls/src/key_schedule.h"
#include "desktop/e2e/mls/tests/vectors.h"
#include "desktop/e2e/mls/src/tree_math.h"

namespace hv::mls {
namespace {

using testing::hex;
using testing::load_vectors;
using testing::num;
using testing::to_bytes;


// Checks every node of each tree size. Nodes are numbered from left to right, with leaves at even
// and parents at odd positions. A null child in the vectors marks a leaf and a null parent marks
// the root, so for those nodes the position is checked instead.
TEST(TreeMathTest, MatchesPublishedVectors) {
  namespace tm = tree_math;
  for (const auto& v : load_vectors("tree-math.json")) {
    const uint32_t n = static_cast<uint32_t>(num(v["n_leaves"]));
    SCOPED_TRACE(n);
    EXPECT_EQ(tm::node_width(n), num(v["n_nodes"]));
    EXPECT_EQ(tm::root(n), num(v["root"]));
    const uint32_t r = tm::root(n);
    for (uint32_t x = 0; x < tm::node_width(n); ++x) {
      SCOPED_TRACE(x);
      if (v["left"][x].is_null()) {
        EXPECT_TRUE(tm::is_leaf(x));
      } else {
        EXPECT_EQ(tm::left(x), num(v["left"][x]));
        EXPECT_EQ(tm::right(x), num(v["right"][x]));
      }
      if (v["parent"][x].is_null()) {
        EXPECT_EQ(x, r);
      } else {
        EXPECT_EQ(tm::parent(x), num(v["parent"][x]));
        EXPECT_EQ(tm::sibling(x), num(v["sibling"][x]));
      }
    }
  }
}

// Arguments are node numbers, not leaf numbers. With four leaves the nodes run from 0 to 6 and the
// root is 3, so nodes 0 and 6 meet at 3. Nodes 4 and 14 are leaves 2 and 7 of an eight-leaf tree
// and meet at its root, 7.
TEST(TreeMathTest, CommonAncestorAndSubtree) {
  namespace tm = tree_math;
  EXPECT_EQ(tm::common_ancestor(0, 2), 1u);
  EXPECT_EQ(tm::common_ancestor(0, 6), 3u);
  EXPECT_EQ(tm::common_ancestor(4, 14), 7u);
  EXPECT_EQ(tm::common_ancestor(1, 5), 3u);
  EXPECT_TRUE(tm::in_subtree(6, 3));
  EXPECT_TRUE(tm::in_subtree(3, 3));
  // The subtree under node 3 spans nodes 0 to 6, so 7 is the first one outside it.
  EXPECT_FALSE(tm::in_subtree(7, 3));
  EXPECT_FALSE(tm::in_subtree(8, 3));
  // The direct path leaves out the node itself but includes the root: 0 goes up through 1 to 3.
  // The copath holds the siblings met on the way, 2 beside 0 and 5 beside 1.
  EXPECT_EQ(tm::direct_path(0, 4), (std::vector<uint32_t>{1, 3}));
  EXPECT_EQ(tm::copath(0, 4), (std::vector<uint32_t>{2, 5}));
}

TEST(KeyScheduleTest, MatchesPublishedVectors) {
  for (const auto& v : load_vectors("key-schedule.json")) {
    ASSERT_EQ(num(v["cipher_suite"]), 1u);
    // Only the first epoch takes its init secret from the file. Later ones use the secret derived
    // in the round before, so an error in one epoch carries into the next.
    Bytes init = hex(v["initial_init_secret"]);
    uint64_t epoch = 0;
    for (const auto& e : v["epochs"]) {
      SCOPED_TRACE(epoch);
      GroupContext ctx;
      ctx.group_id = hex(v["group_id"]);
      ctx.epoch = epoch++;
      ctx.tree_hash = hex(e["tree_hash"]);
      ctx.confirmed_transcript_hash = hex(e["confirmed_transcript_hash"]);
      const Bytes ctx_bytes = encode_to_bytes(ctx);
      // Stops here on a mismatch, because the encoded context feeds the derivation below and would
      // make the later comparisons fail as well.
      ASSERT_EQ(ctx_bytes, hex(e["group_context"]));
      EpochSecrets s = EpochSecrets::derive(init, hex(e["commit_secret"]), hex(e["psk_secret"]), ctx_bytes);
      EXPECT_EQ(to_bytes(s.joiner_secret.span()), hex(e["joiner_secret"]));
      EXPECT_EQ(to_bytes(s.welcome_secret.span()), hex(e["welcome_secret"]));
      EXPECT_EQ(to_bytes(s.init_secret.span()), hex(e["init_secret"]));
      EXPECT_EQ(to_bytes(s.sender_data_secret.span()), hex(e["sender_data_secret"]));
      EXPECT_EQ(to_bytes(s.encryption_secret.span()), hex(e["encryption_secret"]));
      EXPECT_EQ(to_bytes(s.exporter_secret.span()), hex(e["exporter_secret"]));
      EXPECT_EQ(to_bytes(s.epoch_authenticator.span()), hex(e["epoch_authenticator"]));
      EXPECT_EQ(to_bytes(s.external_secret.span()), hex(e["external_secret"]));
      EXPECT_EQ(to_bytes(s.confirmation_key.span()), hex(e["confirmation_key"]));
      EXPECT_EQ(to_bytes(s.membership_key.span()), hex(e["membership_key"]));
      EXPECT_EQ(to_bytes(s.resumption_psk.span()), hex(e["resumption_psk"]));
      // This key pair is derived from the external secret, so every member of the epoch can
      // compute it. Outsiders use the public half to join.
      EXPECT_EQ(s.external_key_pair().public_key, hex(e["external_pub"]));
      const auto& ex = e["exporter"];
      const std::string label = ex["label"];
      EXPECT_EQ(to_bytes(s.exporter(label, hex(ex["context"]), ex["length"]).span()),
                hex(ex["secret"]));
      // Carries the init secret into the next epoch, so the order of the epochs in the file
      // matters.
      init = to_bytes(s.init_secret.span());
    }
  }
}

TEST(TranscriptHashTest, MatchesPublishedVectors) {
  for (const auto& v : load_vectors("transcript-hashes.json")) {
    const Bytes bytes = hex(v["authenticated_content"]);
    ByteReader r(bytes);
    uint16_t wire;
    FramedContent content;
    FramedContentAuthData auth;
    // The content is read in wire order: two bytes of wire format, the framed content, then its
    // authentication data.
    ASSERT_TRUE(r.read_u16_be(wire));
    ASSERT_TRUE(decode(r, content));
    // The content type has to be known first, because only a commit carries a confirmation tag
    // after the signature.
    ASSERT_TRUE(decode_content_auth(r, content_type(content.content), auth));
    ASSERT_TRUE(r.empty());
    // The confirmed hash covers the signature but not the confirmation tag, since the tag is an
    // HMAC over this very hash. The interim hash then adds the tag and is the input for the next
    // commit.
    const Bytes confirmed = confirmed_transcript_hash(hex(v["interim_transcript_hash_before"]),
                                                      static_cast<WireFormat>(wire), content, auth.signature);
    EXPECT_EQ(confirmed, hex(v["confirmed_transcript_hash_after"]));
    EXPECT_EQ(hmac_sha256(hex(v["confirmation_key"]), confirmed), auth.confirmation_tag);
    EXPECT_EQ(interim_transcript_hash(confirmed, auth.confirmation_tag), hex(v["interim_transcript_hash_after"]));
  }
}

TEST(SecretTreeTest, MatchesPublishedVectors) {
  for (const auto& v : load_vectors("secret-tree.json")) {
    const auto& sd = v["sender_data"];
    // The sender data key depends on the ciphertext as well as the epoch secret, so it differs
    // between messages of the same epoch.
    MessageKey sk = sender_data_key(hex(sd["sender_data_secret"]), hex(sd["ciphertext"]));
    EXPECT_EQ(to_bytes(sk.key.span()), hex(sd["key"]));
    EXPECT_EQ(to_bytes(sk.nonce.span()), hex(sd["nonce"]));

    const uint32_t n_leaves = static_cast<uint32_t>(v["leaves"].size());
    SecretTree tree(hex(v["encryption_secret"]), n_leaves);
    for (uint32_t leaf = 0; leaf < n_leaves; ++leaf) {
      for (const auto& g : v["leaves"][leaf]) {
        const uint32_t gen = g["generation"];
        SCOPED_TRACE(::testing::Message() << "leaf " << leaf << " generation " << gen);
        // Handshake and application keys come from separate chains, so taking a generation from
        // one doesn't use it up in the other.
        auto hs = tree.key(leaf, SecretTree::Kind::kHandshake, gen);
        auto app = tree.key(leaf, SecretTree::Kind::kApplication, gen);
        ASSERT_TRUE(hs && app);
        EXPECT_EQ(to_bytes(hs->key.span()), hex(g["handshake_key"]));
        EXPECT_EQ(to_bytes(hs->nonce.span()), hex(g["handshake_nonce"]));
        EXPECT_EQ(to_bytes(app->key.span()), hex(g["application_key"]));
        EXPECT_EQ(to_bytes(app->nonce.span()), hex(g["application_nonce"]));
        // A key is handed out once only.
        EXPECT_FALSE(tree.key(leaf, SecretTree::Kind::kApplication, gen));
      }
    }
    // Leaves are counted from 0, so `n_leaves` is the first index outside the tree and must be
    // refused.
    EXPECT_FALSE(tree.key(n_leaves, SecretTree::Kind::kApplication, 0));
  }
}

// Two trees from the same secret yield the same keys. `a` jumps to generation 5 and then goes back
// to 3, while `b` steps through 0 to 5, so `b` shows what the skipped and out-of-order keys should
// be.
TEST(SecretTreeTest, KeepsSkippedKeysWithinTheWindow) {
  const Bytes secret(32, 7);
  SecretTree a(secret, 4), b(secret, 4);
  auto k5 = a.key(2, SecretTree::Kind::kApplication, 5);
  auto k3 = a.key(2, SecretTree::Kind::kApplication, 3);
  ASSERT_TRUE(k5 && k3);
  for (uint32_t g = 0; g <= 5; ++g) {
    auto k = b.next(2, SecretTree::Kind::kApplication);
    ASSERT_TRUE(k);
    EXPECT_EQ(k->first, g);
    if (g == 3) { EXPECT_EQ(k->second.key, k3->key); }
    if (g == 5) { EXPECT_EQ(k->second.key, k5->key); }
  }
  // Generation 5 was the highest used, so the chain stands at 6 and may skip kMaxSkip further: 6 +
  // kMaxSkip is the last one allowed. The refused request comes first and must not move the chain,
  // or the allowed one would no longer test the limit.
  EXPECT_FALSE(a.key(2, SecretTree::Kind::kApplication, 7 + SecretTree::kMaxSkip));
  EXPECT_TRUE(a.key(2, SecretTree::Kind::kApplication, 6 + SecretTree::kMaxSkip));
}

}  // namespace
}  // namespace hv::mls
