/*
 * Encrypts payloads to an X25519 public key with HPKE in base mode, and adds the labelled form
 * that MLS uses. Sender and receiver each do a Diffie-Hellman step, mix the result with both
 * public keys into a shared secret, and run it with the info bytes through key_schedule to get a
 * context. Both sides must pass the same info and handle messages in the same order, because each
 * context takes its nonces from its own counter.
 */
#include "desktop/e2e/mls/src/hpke.h"

#include <array>

#include "desktop/e2e/mls/src/codec.h"
#include "desktop/e2e/mls/src/crypto.h"

namespace hv::mls {
namespace {

// Suite bytes go into each labeled derivation, so both ends must use the same ones. A changed byte
// raises no error here, it just yields other keys.
constexpr std::array<uint8_t, 5> kKemSuite = {'K', 'E', 'M', 0x00, 0x20};
constexpr std::array<uint8_t, 10> kHpkeSuite = {'H', 'P', 'K', 'E', 0x00, 0x20, 0x00, 0x01, 0x00, 0x01};

Bytes join(std::initializer_list<ByteSpan> parts) {
  Bytes out;
  for (ByteSpan p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

SecretBytes labeled_extract(ByteSpan suite, ByteSpan salt, std::string_view label, ByteSpan ikm) {
  Bytes in = join({as_bytes("HPKE-v1"), suite, as_bytes(label), ikm});
  SecretBytes out = hkdf_extract(salt, in);
  // The joined buffer holds a copy of ikm, which may be secret, so it is wiped after use.
  secure_wipe(in.data(), in.size());
  return out;
}

SecretBytes labeled_expand(ByteSpan suite, ByteSpan prk, std::string_view label, ByteSpan info,
                           size_t len) {
  // The output length is hashed in, high byte first: a len of 32 gives 00 20. Another length
  // therefore changes the whole output, not just where it is cut.
  const uint8_t l[2] = {uint8_t(len >> 8), uint8_t(len)};
  Bytes in = join({l, as_bytes("HPKE-v1"), suite, as_bytes(label), info});
  return hkdf_expand(prk, in, len);
}

SecretBytes extract_and_expand(ByteSpan dh, ByteSpan kem_context) {
  SecretBytes prk = labeled_extract(kKemSuite, {}, "eae_prk", dh);
  return labeled_expand(kKemSuite, prk.span(), "shared_secret", kem_context, kKemKeyLen);
}

HpkeContext key_schedule(ByteSpan shared_secret, ByteSpan info) {
  SecretBytes psk_id_hash = labeled_extract(kHpkeSuite, {}, "psk_id_hash", {});
  SecretBytes info_hash = labeled_extract(kHpkeSuite, {}, "info_hash", info);
  // Base mode has no pre-shared key, so the mode byte is 0 and the psk_id input is empty. The
  // shared secret enters below as the salt.
  Bytes context = join({Bytes{0x00}, psk_id_hash.span(), info_hash.span()});
  SecretBytes secret = labeled_extract(kHpkeSuite, shared_secret, "secret", {});
  return HpkeContext(labeled_expand(kHpkeSuite, secret.span(), "key", context, kAeadKeyLen),
                     labeled_expand(kHpkeSuite, secret.span(), "base_nonce", context, kAeadNonceLen),
                     labeled_expand(kHpkeSuite, secret.span(), "exp", context, kHashLen));
}

std::optional<HpkeSender> setup_with_ephemeral(ByteSpan recipient_public, ByteSpan info,
                                               const KemKeyPair& eph) {
  auto dh = x25519_dh(eph.private_key.span(), recipient_public);
  if (!dh || eph.public_key.empty()) return std::nullopt;
  // Ephemeral key first, then recipient key. hpke_setup_base_r must join them in the same order to
  // reach the same secret.
  Bytes kem_context = join({eph.public_key, recipient_public});
  SecretBytes shared = extract_and_expand(dh->span(), kem_context);
  return HpkeSender{eph.public_key, key_schedule(shared.span(), info)};
}

Bytes encrypt_context(std::string_view label, ByteSpan context) {
  Bytes out;
  ByteWriter w(out);
  Bytes full = join({as_bytes("MLS 1.0 "), as_bytes(label)});
  write_opaque(w, full);
  write_opaque(w, context);
  return out;
}

}  // namespace

KemKeyPair hpke_derive_key_pair(ByteSpan ikm) {
  SecretBytes prk = labeled_extract(kKemSuite, {}, "dkp_prk", ikm);
  SecretBytes sk = labeled_expand(kKemSuite, prk.span(), "sk", {}, kKemKeyLen);
  Bytes pk = x25519_public(sk.span());
  return KemKeyPair{std::move(sk), std::move(pk)};
}

KemKeyPair hpke_generate_key_pair(Random& random) {
  SecretBytes ikm(kKemKeyLen);
  random.fill(ikm.mutable_span());
  return hpke_derive_key_pair(ikm.span());
}

Bytes HpkeContext::nonce() const {
  Bytes n(base_nonce_.span().begin(), base_nonce_.span().end());
  // XORs the counter into the last eight bytes, lowest byte last: seq_ 1 alters only the final
  // byte, seq_ 256 only the one before it.
  for (size_t i = 0; i < 8; ++i) n[n.size() - 1 - i] ^= static_cast<uint8_t>(seq_ >> (8 * i));
  return n;
}

Bytes HpkeContext::seal(ByteSpan aad, ByteSpan plaintext) {
  Bytes out = aead_seal(key_.span(), nonce(), aad, plaintext);
  // Advances even if sealing produced nothing, so the next call gets a different nonce.
  ++seq_;
  return out;
}

std::optional<SecretBytes> HpkeContext::open(ByteSpan aad, ByteSpan ciphertext) {
  auto out = aead_open(key_.span(), nonce(), aad, ciphertext);
  // A failed open keeps the counter, so a bad ciphertext does not put the receiver out of step
  // with the sender.
  if (out) ++seq_;
  return out;
}

SecretBytes HpkeContext::export_secret(ByteSpan context, size_t len) const {
  return labeled_expand(kHpkeSuite, exporter_.span(), "sec", context, len);
}

std::optional<HpkeSender> hpke_setup_base_s(ByteSpan recipient_public, ByteSpan info,
                                            Random& random) {
  return setup_with_ephemeral(recipient_public, info, hpke_generate_key_pair(random));
}

// The same ephemeral_ikm, recipient and info give the same key and nonces again, so an
// ephemeral_ikm must not be reused for different messages.
std::optional<HpkeSender> hpke_setup_base_s_fixed(ByteSpan recipient_public, ByteSpan info,
                                                  ByteSpan ephemeral_ikm) {
  return setup_with_ephemeral(recipient_public, info, hpke_derive_key_pair(ephemeral_ikm));
}

std::optional<HpkeContext> hpke_setup_base_r(ByteSpan enc, ByteSpan recipient_private,
                                             ByteSpan info) {
  auto dh = x25519_dh(recipient_private, enc);
  if (!dh) return std::nullopt;
  // The public key is recomputed from the private one and must equal the key the sender encrypted
  // to.
  Bytes pk = x25519_public(recipient_private);
  Bytes kem_context = join({enc, pk});
  SecretBytes shared = extract_and_expand(dh->span(), kem_context);
  return key_schedule(shared.span(), info);
}

std::optional<HpkeCiphertext> encrypt_with_label(ByteSpan public_key, std::string_view label,
                                                 ByteSpan context, ByteSpan plaintext,
                                                 Random& random) {
  auto sender = hpke_setup_base_s(public_key, encrypt_context(label, context), random);
  if (!sender) return std::nullopt;
  Bytes ct = sender->context.seal({}, plaintext);
  if (ct.empty()) return std::nullopt;
  return HpkeCiphertext{std::move(sender->enc), std::move(ct)};
}

std::optional<SecretBytes> decrypt_with_label(ByteSpan private_key, std::string_view label,
                                              ByteSpan context, ByteSpan kem_output,
                                              ByteSpan ciphertext) {
  // A wrong label or context goes unnoticed during setup. It leads to a different key, and open
  // then fails.
  auto ctx = hpke_setup_base_r(kem_output, private_key, encrypt_context(label, context));
  if (!ctx) return std::nullopt;
  return ctx->open({}, ciphertext);
}

}  // namespace hv::mls
