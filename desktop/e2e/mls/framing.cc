/*
 * Builds the byte strings that MLS messages are signed and tagged over, and turns framed content
 * into encrypted private messages and back. Sealing encrypts body and signature under a one-time
 * ratchet key, then encrypts the sender's leaf and generation under a key drawn from that
 * ciphertext. Opening runs the other way: sender data first, since it tells which ratchet key
 * opens the content. Both directions advance the caller's secret tree, and opening leaves the
 * signature check to the caller.
 */
#include "desktop/e2e/mls/src/framing.h"

#include "desktop/e2e/mls/src/codec.h"
#include "desktop/e2e/mls/src/crypto.h"

namespace hv::mls {
namespace {

constexpr size_t kReuseGuardLen = 4;

// Leaves out authenticated_data, which only content_aad adds.
Bytes sender_data_aad(const PrivateMessage& m) {
  Bytes out;
  ByteWriter w(out);
  write_opaque(w, m.group_id);
  w.write_u64_be(m.epoch);
  w.write_u8(static_cast<uint8_t>(m.content_type));
  return out;
}

Bytes content_aad(const PrivateMessage& m) {
  Bytes out = sender_data_aad(m);
  ByteWriter w(out);
  write_opaque(w, m.authenticated_data);
  return out;
}

SecretTree::Kind ratchet_kind(ContentType type) {
  return type == ContentType::kApplication ? SecretTree::Kind::kApplication
                                           : SecretTree::Kind::kHandshake;
}

}  // namespace

// The group context goes in only for members and joiners by commit, which ties their signature to
// one epoch's state. An empty result signals an encoding failure.
Bytes framed_content_tbs(WireFormat wire_format, const FramedContent& content,
                         const GroupContext& context) {
  Bytes out;
  ByteWriter w(out);
  w.write_u16_be(kProtocolVersion);
  w.write_u16_be(static_cast<uint16_t>(wire_format));
  encode(w, content);
  if (content.sender.type == SenderType::kMember || content.sender.type == SenderType::kNewMemberCommit) {
    encode(w, context);
  }
  if (!w.ok()) out.clear();
  return out;
}

// The auth data is part of the MAC input, so signature and confirmation tag must be filled in
// before this is called.
Bytes membership_tag(ByteSpan membership_key, const Bytes& tbs, const FramedContentAuthData& auth,
                     ContentType type) {
  Bytes in = tbs;
  ByteWriter w(in);
  encode_content_auth(w, type, auth);
  return hmac_sha256(membership_key, in);
}

// Returns nullopt for senders who are not members, since only a member's leaf has a ratchet to
// draw keys from.
std::optional<PrivateMessage> private_message_seal(const FramedContent& content,
                                                   const FramedContentAuthData& auth,
                                                   ByteSpan sender_data_secret,
                                                   SecretTree& secret_tree, Random& random) {
  if (content.sender.type != SenderType::kMember) return std::nullopt;
  PrivateMessage m;
  m.group_id = content.group_id;
  m.epoch = content.epoch;
  m.content_type = content_type(content.content);
  m.authenticated_data = content.authenticated_data;

  SecretBytes plain;
  {
    Bytes body;
    ByteWriter w(body);
    encode_content_body(w, content.content);
    encode_content_auth(w, m.content_type, auth);
    if (!w.ok()) return std::nullopt;
    plain = SecretBytes(body);
    secure_wipe(body.data(), body.size());
  }
  // Yields the generation and its key, and moves our ratchet on. A failure further down does not
  // give the generation back.
  auto next = secret_tree.next(content.sender.index, ratchet_kind(m.content_type));
  if (!next) return std::nullopt;
  uint8_t guard[kReuseGuardLen];
  random.fill(guard);
  Bytes nonce(next->second.nonce.span().begin(), next->second.nonce.span().end());
  // The guard changes the first four nonce bytes, so a repeated generation would still get a
  // different nonce unless the guard repeats too.
  for (size_t i = 0; i < kReuseGuardLen; ++i) nonce[i] ^= guard[i];
  m.ciphertext = aead_seal(next->second.key.span(), nonce, content_aad(m), plain.span());
  if (m.ciphertext.empty()) return std::nullopt;

  Bytes sender_data;
  ByteWriter sw(sender_data);
  // Twelve bytes: leaf 2 at generation 5 gives 00000002 00000005, then the four guard bytes.
  sw.write_u32_be(content.sender.index);
  sw.write_u32_be(next->first);
  sw.write(guard);
  // The key depends on the ciphertext, so the content must be sealed before the sender data.
  MessageKey sk = sender_data_key(sender_data_secret, m.ciphertext);
  m.encrypted_sender_data = aead_seal(sk.key.span(), sk.nonce.span(), sender_data_aad(m), sender_data);
  if (m.encrypted_sender_data.empty()) return std::nullopt;
  return m;
}

std::variant<OpenedContent, OpenFailure> private_message_open(const PrivateMessage& m,
                                                              ByteSpan sender_data_secret,
                                                              SecretTree& secret_tree,
                                                              uint32_t n_leaves, uint32_t own_leaf) {
  constexpr OpenFailure kFail = OpenFailure::kUndecryptable;
  MessageKey sk = sender_data_key(sender_data_secret, m.ciphertext);
  auto sender_data = aead_open(sk.key.span(), sk.nonce.span(), sender_data_aad(m), m.encrypted_sender_data);
  if (!sender_data) return kFail;
  ByteReader sr(sender_data->span());
  uint32_t leaf, generation;
  uint8_t guard[kReuseGuardLen];
  // Exactly twelve bytes are accepted, and the leaf is bounded before it reaches the secret tree.
  // The leaf may still be blank, which the caller has to check.
  if (!sr.read_u32_be(leaf) || !sr.read_u32_be(generation) || !sr.read_into(guard) || !sr.empty() ||
      leaf >= n_leaves) {
    return kFail;
  }
  // Our own keys were used up when we sealed; say so rather than fail to decrypt.
  if (leaf == own_leaf) return OpenFailure::kOwnMessage;
  auto key = secret_tree.key(leaf, ratchet_kind(m.content_type), generation);
  if (!key) return kFail;
  Bytes nonce(key->nonce.span().begin(), key->nonce.span().end());
  for (size_t i = 0; i < kReuseGuardLen; ++i) nonce[i] ^= guard[i];
  auto plain = aead_open(key->key.span(), nonce, content_aad(m), m.ciphertext);
  if (!plain) return kFail;

  OpenedContent out;
  ByteReader r(plain->span());
  if (!decode_content_body(r, m.content_type, out.content.content) ||
      !decode_content_auth(r, m.content_type, out.auth)) {
    return kFail;
  }
  // What follows is padding, which must be zeros.
  for (uint8_t b : r.view()) {
    if (b != 0) return kFail;
  }
  // The header fields are put back so that the caller can rebuild the signed bytes with
  // framed_content_tbs and verify auth.signature.
  out.content.group_id = m.group_id;
  out.content.epoch = m.epoch;
  out.content.sender = Sender{SenderType::kMember, leaf};
  out.content.authenticated_data = m.authenticated_data;
  return out;
}

}  // namespace hv::mls
