/*
 * Turns the secrets of a group epoch into the keys that protect its messages. EpochSecrets::derive
 * runs one chain of extract and expand steps and branches off a secret for each purpose.
 * SecretTree starts from the encryption secret and splits it down to a leaf on demand, where two
 * ratchets give one key and nonce per generation. Secrets are erased as they are used, so asking
 * for a key changes the tree's state and the same key can't be fetched twice.
 */
#include "desktop/e2e/mls/src/key_schedule.h"

#include "desktop/e2e/mls/src/codec.h"
#include "desktop/e2e/mls/src/crypto.h"
#include "desktop/e2e/mls/src/tree_math.h"

namespace hv::mls {

EpochSecrets EpochSecrets::derive(ByteSpan init_secret, ByteSpan commit_secret,
                                  ByteSpan psk_secret, ByteSpan group_context) {
  EpochSecrets s;
  // The incoming init_secret belongs to the previous epoch, and the one set at the end feeds the
  // next call. That chains the epochs, so the order of these steps is fixed.
  SecretBytes pre_joiner = hkdf_extract(init_secret, commit_secret);
  s.joiner_secret = expand_with_label(pre_joiner.span(), "joiner", group_context, kHashLen);
  SecretBytes member = hkdf_extract(s.joiner_secret.span(), psk_secret);
  // Derived without group_context, because in MLS a new member needs this secret to decrypt the
  // group info that carries the context.
  s.welcome_secret = derive_secret(member.span(), "welcome");
  SecretBytes epoch = expand_with_label(member.span(), "epoch", group_context, kHashLen);
  s.sender_data_secret = derive_secret(epoch.span(), "sender data");
  s.encryption_secret = derive_secret(epoch.span(), "encryption");
  s.exporter_secret = derive_secret(epoch.span(), "exporter");
  s.epoch_authenticator = derive_secret(epoch.span(), "authentication");
  s.external_secret = derive_secret(epoch.span(), "external");
  s.confirmation_key = derive_secret(epoch.span(), "confirm");
  s.membership_key = derive_secret(epoch.span(), "membership");
  s.resumption_psk = derive_secret(epoch.span(), "resumption");
  s.init_secret = derive_secret(epoch.span(), "init");
  return s;
}

KemKeyPair EpochSecrets::external_key_pair() const {
  return hpke_derive_key_pair(external_secret.span());
}

SecretBytes EpochSecrets::exporter(std::string_view label, ByteSpan context, size_t len) const {
  SecretBytes derived = derive_secret(exporter_secret.span(), label);
  // The context is hashed to a fixed size, and the label already went into derived, so each label
  // has its own branch.
  return expand_with_label(derived.span(), "exported", sha256(context), len);
}

Bytes confirmed_transcript_hash(ByteSpan interim_before, WireFormat wire_format,
                                const FramedContent& content, ByteSpan signature) {
  Bytes in(interim_before.begin(), interim_before.end());
  ByteWriter w(in);
  w.write_u16_be(static_cast<uint16_t>(wire_format));
  encode(w, content);
  write_opaque(w, signature);
  // Encoding fails for content such as an unsupported credential type. The result is then empty,
  // which callers must treat as an error and not as a hash.
  return w.ok() ? sha256(in) : Bytes{};
}

Bytes interim_transcript_hash(ByteSpan confirmed, ByteSpan confirmation_tag) {
  Bytes in(confirmed.begin(), confirmed.end());
  ByteWriter w(in);
  // The confirmation tag joins only here, because in MLS it is computed over the confirmed hash.
  // The result is the interim_before of the next commit.
  write_opaque(w, confirmation_tag);
  return sha256(in);
}

SecretTree::SecretTree(ByteSpan encryption_secret, uint32_t n_leaves) : n_leaves_(n_leaves) {
  nodes_[tree_math::root(n_leaves)] = SecretBytes(encryption_secret);
}

// Takes a leaf's secret out of the tree. With four leaves in the usual MLS array layout, leaf 2 is
// node 4 and its path is 4, 5, 3. Root 3 splits into 1 and 5, then 5 into 4 and 6; node 4 is
// handed out, while 1 and 6 stay for the other leaves.
bool SecretTree::leaf_secret(uint32_t leaf, SecretBytes& out) {
  if (leaf >= n_leaves_) return false;
  const uint32_t target = tree_math::leaf_node(leaf);
  // Walk down from the deepest known ancestor, splitting each node on the way.
  std::vector<uint32_t> path = tree_math::direct_path(target, n_leaves_);
  path.insert(path.begin(), target);
  size_t i = 0;
  while (i < path.size() && !nodes_.count(path[i])) ++i;
  if (i == path.size()) return false;  // this leaf's secrets were already taken
  for (; i > 0; --i) {
    const uint32_t x = path[i];
    SecretBytes secret = std::move(nodes_[x]);
    // A split parent must go, or the child secrets could be derived again from it.
    nodes_.erase(x);
    nodes_[tree_math::left(x)] = expand_with_label(secret.span(), "tree", as_bytes("left"), kHashLen);
    nodes_[tree_math::right(x)] = expand_with_label(secret.span(), "tree", as_bytes("right"), kHashLen);
  }
  out = std::move(nodes_[target]);
  nodes_.erase(target);
  return true;
}

SecretTree::Ratchet* SecretTree::ratchet(uint32_t leaf, Kind kind) {
  const auto id = std::make_pair(leaf, static_cast<int>(kind));
  if (auto it = ratchets_.find(id); it != ratchets_.end()) return &it->second;
  // Both ratchets of a leaf are started together: the leaf secret is used once.
  SecretBytes secret;
  if (!leaf_secret(leaf, secret)) return nullptr;
  ratchets_[{leaf, static_cast<int>(Kind::kHandshake)}].secret = derive_secret(secret.span(), "handshake");
  ratchets_[{leaf, static_cast<int>(Kind::kApplication)}].secret = derive_secret(secret.span(), "application");
  return &ratchets_[id];
}

namespace {

MessageKey key_at(ByteSpan secret, uint32_t generation) {
  return MessageKey{derive_tree_secret(secret, "key", generation, kAeadKeyLen),
                    derive_tree_secret(secret, "nonce", generation, kAeadNonceLen)};
}

}  // namespace

// Gives out each key once, in any order within limits. With the ratchet at generation 3, a request
// for 5 stores keys 3 and 4, returns 5 and leaves the ratchet at 6. A later request for 4 is
// served from skipped.
std::optional<MessageKey> SecretTree::key(uint32_t leaf, Kind kind, uint32_t generation) {
  Ratchet* r = ratchet(leaf, kind);
  if (!r) return std::nullopt;
  if (generation < r->generation) {
    auto it = r->skipped.find(generation);
    if (it == r->skipped.end()) return std::nullopt;  // used already, or too old
    MessageKey k = std::move(it->second);
    r->skipped.erase(it);
    return k;
  }
  // Limits how far one request can push the ratchet. The check comes before any step, so a refused
  // generation leaves the ratchet where it was.
  if (generation - r->generation > kMaxSkip || r->generation == UINT32_MAX) return std::nullopt;
  while (true) {
    MessageKey k = key_at(r->secret.span(), r->generation);
    SecretBytes next = derive_tree_secret(r->secret.span(), "secret", r->generation, kHashLen);
    // Overwriting the old secret means passed generations can only come from skipped. The key
    // above must be derived before this.
    r->secret = std::move(next);
    const uint32_t g = r->generation++;
    if (g == generation) return k;
    r->skipped[g] = std::move(k);
    if (r->skipped.size() > kMaxSkip) r->skipped.erase(r->skipped.begin());
  }
}

std::optional<std::pair<uint32_t, MessageKey>> SecretTree::next(uint32_t leaf, Kind kind) {
  Ratchet* r = ratchet(leaf, kind);
  if (!r) return std::nullopt;
  const uint32_t g = r->generation;
  // The generation is current, so key() steps once and stores nothing in skipped. It is returned
  // too, as the receiver needs it to find the same key.
  auto k = key(leaf, kind, g);
  if (!k) return std::nullopt;
  return std::make_pair(g, std::move(*k));
}

MessageKey sender_data_key(ByteSpan sender_data_secret, ByteSpan ciphertext) {
  // Uses at most the first kHashLen bytes; a shorter ciphertext is used whole. The message content
  // must therefore be encrypted before its sender data.
  const ByteSpan sample = ciphertext.subspan(0, std::min(ciphertext.size(), kHashLen));
  return MessageKey{expand_with_label(sender_data_secret, "key", sample, kAeadKeyLen),
                    expand_with_label(sender_data_secret, "nonce", sample, kAeadNonceLen)};
}

}  // namespace hv::mls
