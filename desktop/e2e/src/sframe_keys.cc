/*
 * Derives the SFrame keys step by step: base, class, sender and slot secret, then the slot's key
 * and salt. Each HKDF step has its own label and a fixed-width big-endian context, so sender and
 * receiver reach the same keys only if they agree on every byte of these layouts. The digest and
 * commitment functions name a frame or a slot secret without revealing it.
 */
#include "desktop/e2e/src/sframe_keys.h"

#include "base/check.h"
#include "desktop/e2e/src/crypto.h"

namespace hv::e2e {
namespace {

namespace L = e2e_labels;

void be16(uint8_t* out, uint16_t v) {
  out[0] = uint8_t(v >> 8);
  out[1] = uint8_t(v);
}
void be32(uint8_t* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[i] = uint8_t(v >> (24 - 8 * i));
}

// Expands with a fixed-size info; a failure of the library here is a broken
// build, not bad input, since every length is fixed.
void expand(ByteSpan prk, std::initializer_list<ByteSpan> info, MutableByteSpan out) {
  HV_CHECK(crypto::hkdf_expand(prk, info, out));
}

}  // namespace

Result<Secret32, E2eError> room_epoch_secret(EpochExporter* group) {
  if (group == nullptr) return kNoGroupError;
  // The context is empty, so the label and the group's epoch alone determine the secret.
  std::optional<SecretBytes> out = group->export_secret(L::kExporterLabel, {}, 32);
  if (!out) return kRefusedError;
  if (out->size() != 32) return kNoGroupError;  // SecretBytes wipes itself
  return Secret32(out->span());
}

Secret32 sframe_class_secret(const Secret32& base, uint8_t cls) {
  Secret32 out;
  const uint8_t c[1] = {cls};
  expand(base.span(), {as_bytes(L::kClassLabel), c}, out.bytes);
  return out;
}

Secret32 sframe_sender_secret(const Secret32& class_secret, uint8_t leaf, uint16_t stream_index) {
  Secret32 out;
  uint8_t ids[4];
  // The leaf is widened to two bytes, giving a four-byte context: leaf 3 with stream index 258
  // becomes 00 03 01 02.
  be16(ids, leaf);
  be16(ids + 2, stream_index);
  expand(class_secret.span(), {as_bytes(L::kSenderLabel), ids}, out.bytes);
  return out;
}

Secret16 sframe_slot_secret(const Secret32& sender_secret, uint32_t slot) {
  Secret16 out;
  uint8_t s[4];
  be32(s, slot);
  expand(sender_secret.span(), {as_bytes(L::kSlotLabel), s}, out.bytes);
  return out;
}

void sframe_key_salt(uint32_t kid, ByteSpan base_key, Secret16& key, Secret<12>& salt) {
  Secret32 secret;
  // Extracting with an empty salt turns a base key of any length into the 32-byte key that both
  // expansions need.
  HV_CHECK(crypto::hkdf_extract({}, base_key, secret.data()));
  // The KID is written as a 64-bit number whose upper four bytes stay zero, followed by the suite:
  // KID 0x01020304 gives 00 00 00 00 01 02 03 04 and two suite bytes.
  uint8_t suffix[10] = {0, 0, 0, 0};
  be32(suffix + 4, kid);
  be16(suffix + 8, L::kSuite);
  expand(secret.span(), {as_bytes(L::kSframeKeyLabel), suffix}, key.bytes);
  expand(secret.span(), {as_bytes(L::kSframeSaltLabel), suffix}, salt.bytes);
}

// The slot enters through the slot secret and the KID through the key and salt derivation, so the
// result fits just this pair.
Result<SlotKey, E2eError> sframe_slot_key(SframeKid kid, uint32_t slot, const Secret32& sender_secret) {
  const Secret16 slot_secret = sframe_slot_secret(sender_secret, slot);
  Secret16 key;
  SlotKey out;
  out.slot = slot;
  sframe_key_salt(kid, slot_secret.span(), key, out.salt);
  std::optional<AesGcmKey> aead = AesGcmKey::create(key.span());
  if (!aead) return malformed("key");
  out.key = std::move(*aead);
  return out;
}

Nonce12 sframe_nonce(const Secret<12>& salt, uint64_t counter) {
  Nonce12 n;
  for (size_t i = 0; i < 12; ++i) n[i] = salt.bytes[i];
  // Only the low 32 bits count: 0x01020304 XORs 01 into byte 8 and 04 into byte 11. Counters 2^32
  // apart would share a nonce.
  const uint32_t c = static_cast<uint32_t>(counter);
  n[8] ^= uint8_t(c >> 24);
  n[9] ^= uint8_t(c >> 16);
  n[10] ^= uint8_t(c >> 8);
  n[11] ^= uint8_t(c);
  return n;
}

// HMAC keyed with the slot secret: the commitment can be published without giving the secret away,
// and whoever later receives the secret can recompute it.
Digest16 sframe_slot_commitment(const Secret16& slot_secret) {
  Secret32 mac;
  HV_CHECK(crypto::hmac_sha256(slot_secret.span(), {as_bytes(L::kCommitmentLabel)}, mac.data()));
  Digest16 out;
  for (size_t i = 0; i < 16; ++i) out[i] = mac.bytes[i];
  return out;
}

// The 12-byte head has a fixed length, so the KID and counter can't run into the payload that
// follows.
Digest16 sframe_frame_digest(SframeKid kid, uint64_t counter, ByteSpan sealed_payload) {
  uint8_t head[12];
  be32(head, kid);
  be32(head + 4, uint32_t(counter >> 32));
  be32(head + 8, uint32_t(counter));
  uint8_t hash[32];
  HV_CHECK(crypto::sha256({head, sealed_payload}, hash));
  Digest16 out;
  for (size_t i = 0; i < 16; ++i) out[i] = hash[i];
  return out;
}

// Repeats the derivation used for sealing and opening. kid_slot must agree with the counter shift
// used there, or the secret returned belongs to another slot.
std::optional<FrameSlotSecret> sframe_frame_slot_secret(const Secret32& base, SframeKid kid,
                                                        uint64_t counter) {
  if (!kid_class_valid(kid)) return std::nullopt;
  const Secret32 sender = sframe_sender_secret(sframe_class_secret(base, kid_class(kid)),
                                               kid_leaf(kid), kid_stream_index(kid));
  const uint32_t slot = kid_slot(kid, counter);
  return FrameSlotSecret{slot, sframe_slot_secret(sender, slot)};
}

}  // namespace hv::e2e
