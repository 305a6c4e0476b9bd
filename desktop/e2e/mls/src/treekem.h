// Update paths: the committer refreshes the keys on its filtered direct path
// and encrypts each new path secret to the subtree that still lacks it;
// receivers merge the new public keys and decrypt the one secret meant for
// them, from which every key above follows.
#pragma once

#include <map>
#include <optional>

#include "base/random.h"
#include "base/secure_wipe.h"
#include "desktop/e2e/mls/src/hpke.h"
#include "desktop/e2e/mls/messages.h"
#include "desktop/e2e/mls/src/ratchet_tree.h"

namespace hv::mls {

// Private keys by node index.
using NodeKeys = std::map<uint32_t, SecretBytes>;

struct CreatedPath {
  UpdatePath path;  // encrypted secrets filled by treekem_encrypt
  std::vector<SecretBytes> path_secrets;  // one per filtered direct-path node
  SecretBytes commit_secret;
  NodeKeys keys;  // the new leaf key and the new parent keys
};

// Puts fresh keys on the filtered direct path of `leaf_index` in `tree`,
// fills in parent hashes, then signs `leaf` (source commit, new key, parent
// hash) with `signing_seed` and puts it in the tree.
std::optional<CreatedPath> treekem_create(RatchetTree& tree, uint32_t leaf_index, LeafNode leaf,
                                          ByteSpan signing_seed, ByteSpan group_id,
                                          Random& random);
// Encrypts the path secrets under `context` (the provisional group context).
bool treekem_encrypt(const RatchetTree& tree, uint32_t leaf_index, CreatedPath& created,
                     ByteSpan context, Random& random);

// Merges a received path into `tree`: checks its length against the sender's
// filtered direct path and that the leaf's parent hash chains to the new
// nodes. The leaf's signature is the caller's to check.
bool treekem_merge(RatchetTree& tree, uint32_t sender, const UpdatePath& path);
// Decrypts the path secret for `me` from a merged path and derives the keys
// above it into `keys` (replacing those nodes); returns the commit secret.
// Fails when a derived public key does not match the path.
std::optional<SecretBytes> treekem_decrypt(const RatchetTree& tree, uint32_t sender, uint32_t me,
                                           const UpdatePath& path, ByteSpan context,
                                           NodeKeys& keys, SecretBytes* path_secret = nullptr);

// The key pair of a node from its path secret.
KemKeyPair node_key_pair(ByteSpan path_secret);

}  // namespace hv::mls
