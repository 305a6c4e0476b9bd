/*
 * Renews one leaf's branch of an MLS ratchet tree and shares the new secrets with the other
 * members. The committer calls treekem_create, which rekeys its tree, and then treekem_encrypt,
 * which fills in the ciphertexts. A receiver applies the public half with treekem_merge and
 * recovers the private half with treekem_decrypt. Both sides end with the same commit secret
 * because they walk one derivation chain up the filtered direct path.
 */
#include "desktop/e2e/mls/src/treekem.h"

#include <algorithm>

#include "desktop/e2e/mls/src/codec.h"
#include "desktop/e2e/mls/src/crypto.h"
#include "desktop/e2e/mls/src/hpke.h"
#include "desktop/e2e/mls/src/tree_math.h"

namespace hv::mls {

namespace tm = tree_math;

namespace {

// Blanks the direct path, sets the filtered nodes' keys, and computes the
// parent hashes top down; returns the hash the leaf must carry.
Bytes set_path_nodes(RatchetTree& tree, uint32_t leaf_index, const std::vector<uint32_t>& fdp,
                     const std::vector<Bytes>& public_keys) {
  // The direct path can hold nodes that the filtered path leaves out; those stay blank instead of
  // keeping old keys.
  for (uint32_t p : tm::direct_path(tm::leaf_node(leaf_index), tree.n_leaves())) tree.blank_node(p);
  Bytes above;  // the parent hash that the next node down carries
  // Each node stores the hash of the one above it, so three nodes are set in the order 2, 1, 0.
  // With no nodes the returned hash is empty.
  for (size_t i = fdp.size(); i-- > 0;) {
    tree.set_parent(fdp[i], ParentNode{public_keys[i], above, {}});
    above = tree.parent_hash_for(fdp[i], leaf_index);
  }
  return above;
}

}  // namespace

// Deterministic, so a receiver holding the path secret gets the sender's exact pair.
KemKeyPair node_key_pair(ByteSpan path_secret) {
  SecretBytes node_secret = derive_secret(path_secret, "node");
  return hpke_derive_key_pair(node_secret.span());
}

std::optional<CreatedPath> treekem_create(RatchetTree& tree, uint32_t leaf_index, LeafNode leaf,
                                          ByteSpan signing_seed, ByteSpan group_id,
                                          Random& random) {
  CreatedPath out;
  KemKeyPair leaf_key = hpke_generate_key_pair(random);
  if (leaf_key.public_key.empty()) return std::nullopt;
  const std::vector<uint32_t> fdp = tree.filtered_direct_path(leaf_index);
  SecretBytes secret(kHashLen);
  random.fill(secret.mutable_span());
  std::vector<Bytes> pubs;
  // Three nodes use secrets s0, s1 and s2, each derived from the one before; the step after the
  // last leaves s3 as the commit secret.
  for (uint32_t p : fdp) {
    KemKeyPair kp = node_key_pair(secret.span());
    pubs.push_back(kp.public_key);
    out.keys[p] = std::move(kp.private_key);
    out.path_secrets.push_back(secret);
    secret = derive_secret(secret.span(), "path");
  }
  out.commit_secret = std::move(secret);
  leaf.encryption_key = leaf_key.public_key;
  leaf.source = LeafNodeSource::kCommit;
  // Must precede the encoding below, since the signature covers the parent hash. From here on the
  // tree is changed, even if signing fails.
  leaf.parent_hash = set_path_nodes(tree, leaf_index, fdp, pubs);
  Bytes tbs;
  ByteWriter w(tbs);
  encode_leaf_node_tbs(w, leaf, group_id, leaf_index);
  leaf.signature = sign_with_label(signing_seed, "LeafNodeTBS", tbs);
  if (!w.ok() || leaf.signature.empty()) return std::nullopt;
  out.keys[tm::leaf_node(leaf_index)] = std::move(leaf_key.private_key);
  tree.set_leaf(leaf_index, leaf);
  out.path.leaf_node = std::move(leaf);
  for (const Bytes& pub : pubs) out.path.nodes.push_back(UpdatePathNode{pub, {}});
  return out;
}

bool treekem_encrypt(const RatchetTree& tree, uint32_t leaf_index, CreatedPath& created,
                     ByteSpan context, Random& random) {
  const std::vector<uint32_t> fdp = tree.filtered_direct_path(leaf_index);
  if (fdp.size() != created.path.nodes.size()) return false;
  for (size_t i = 0; i < fdp.size(); ++i) {
    auto& cts = created.path.nodes[i].encrypted_path_secret;
    cts.clear();
    // One ciphertext per node of the resolution, in its order; treekem_decrypt pairs them by
    // position.
    for (uint32_t r : tree.resolution(RatchetTree::copath_child(fdp[i], leaf_index))) {
      const Bytes* pub = tree.encryption_key(r);
      if (!pub) return false;
      auto ct = encrypt_with_label(*pub, "UpdatePathNode", context, created.path_secrets[i].span(), random);
      if (!ct) return false;
      cts.push_back(HpkeCiphertextWire{std::move(ct->kem_output), std::move(ct->ciphertext)});
    }
  }
  return true;
}

bool treekem_merge(RatchetTree& tree, uint32_t sender, const UpdatePath& path) {
  if (!tree.leaf(sender)) return false;
  const std::vector<uint32_t> fdp = tree.filtered_direct_path(sender);
  if (fdp.size() != path.nodes.size()) return false;
  std::vector<Bytes> pubs;
  for (const auto& n : path.nodes) {
    if (n.encryption_key.size() != kKemKeyLen) return false;
    pubs.push_back(n.encryption_key);
  }
  const Bytes leaf_hash = set_path_nodes(tree, sender, fdp, pubs);
  // Ties the signed leaf to the received node keys. The path is already rewritten here, so false
  // can leave a changed tree.
  if (path.leaf_node.source != LeafNodeSource::kCommit || !equal_ct(leaf_hash, path.leaf_node.parent_hash)) {
    return false;
  }
  tree.set_leaf(sender, path.leaf_node);
  return true;
}

std::optional<SecretBytes> treekem_decrypt(const RatchetTree& tree, uint32_t sender, uint32_t me,
                                           const UpdatePath& path, ByteSpan context,
                                           NodeKeys& keys, SecretBytes* path_secret) {
  if (sender == me) return std::nullopt;
  const std::vector<uint32_t> fdp = tree.filtered_direct_path(sender);
  const uint32_t ancestor = tm::common_ancestor(tm::leaf_node(sender), tm::leaf_node(me));
  auto at = std::find(fdp.begin(), fdp.end(), ancestor);
  if (at == fdp.end() || fdp.size() != path.nodes.size()) return std::nullopt;
  // A position in the filtered path, not a tree level: from leaf 0 to leaf 3 of four full leaves
  // the path is nodes 1 and 3, giving 1; were leaf 1 blank, node 1 would drop out, giving 0.
  const size_t i = static_cast<size_t>(at - fdp.begin());
  const std::vector<uint32_t> res = tree.resolution(RatchetTree::copath_child(ancestor, sender));
  const auto& cts = path.nodes[i].encrypted_path_secret;
  if (cts.size() != res.size()) return std::nullopt;
  std::optional<SecretBytes> secret;
  for (size_t j = 0; j < res.size() && !secret; ++j) {
    auto k = keys.find(res[j]);
    if (k == keys.end()) continue;
    secret = decrypt_with_label(k->second.span(), "UpdatePathNode", context, cts[j].kem_output,
                                cts[j].ciphertext);
    // A held key that fails to open its ciphertext ends the attempt; later ones are not tried.
    if (!secret) return std::nullopt;
  }
  if (!secret || secret->size() != kHashLen) return std::nullopt;
  // Written before the public keys are compared, so it counts only when a value is returned.
  if (path_secret) *path_secret = *secret;
  // Collected apart so that a mismatch leaves the caller's keys untouched.
  NodeKeys derived;
  for (size_t j = i; j < fdp.size(); ++j) {
    KemKeyPair kp = node_key_pair(secret->span());
    if (!equal_ct(kp.public_key, path.nodes[j].encryption_key)) return std::nullopt;
    derived[fdp[j]] = std::move(kp.private_key);
    *secret = derive_secret(secret->span(), "path");
  }
  for (auto& [node, key] : derived) keys[node] = std::move(key);
  return secret;
}

}  // namespace hv::mls
