/*
 * Seals and opens the stream's frames and derives their keys. init turns the epoch's secret into a
 * sender secret and a KID; seal and open then pick the slot key and salt for the frame's counter,
 * build nonce and associated data, run the cipher and hash the sealed bytes into the fingerprint.
 * A send context made again goes through init, then resume, before its first seal; remember must
 * come before wipe, because it skips a context that is not ready.
 */
#include "base/mutex.h"
#include "plugin/core/sframe/sframe.h"

#include <mbedtls/hkdf.h>
#include <mbedtls/md.h>
#include <mbedtls/platform_util.h>
#include <psa/crypto.h>

#include <cstring>

#include "base/e2e_labels.h"
#include "base/sframe_header.h"
#include "plugin/core/sframe/src/psa.h"

namespace hv::plugin::SFrame {
namespace {

namespace L = hv::e2e_labels;

void be(uint8_t* out, uint64_t v, size_t n) {
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(v >> (8 * (n - 1 - i)));
}

const mbedtls_md_info_t* sha256() { return mbedtls_md_info_from_type(MBEDTLS_MD_SHA256); }

// Zeroes the key material both kinds of context hold.
template <class Context>
void wipeKeys(Context& c) {
  // A plain memset of memory about to die may be optimised away. Slot -1 matches no counter, so
  // the next holdSlot derives afresh instead of using the zeroed key.
  mbedtls_platform_zeroize(c.senderSecret, sizeof c.senderSecret);
  mbedtls_platform_zeroize(c.slotKey, sizeof c.slotKey);
  mbedtls_platform_zeroize(c.salt, sizeof c.salt);
  c.ready = false;
  c.slot = -1;
}

// Set-up shared by send and receive contexts: wipe, sender secret and KID.
template <class Context>
bool initContext(Context& c, const uint8_t dawSecret[32], uint64_t epoch, uint32_t leaf,
                 uint32_t streamIndex) {
  c.wipe();
  // These are the field widths in the KID below, 8 bits for the leaf and 12 for the index; a
  // larger value would spill into the neighbouring field.
  if (leaf >= 256 || streamIndex >= 4096) return false;
  uint8_t info[10];
  std::memcpy(info, L::kSenderLabel.data(), 6);
  be(info + 6, leaf, 2);
  be(info + 8, streamIndex, 2);
  if (!hkdfExpand(dawSecret, info, sizeof info, c.senderSecret, 32)) {
    c.wipe();
    return false;
  }
  // Epoch 258, leaf 3 and index 5 give 0x02030005 plus the class in the bits from 12 up. Epochs
  // 256 apart share a KID.
  c.kid = static_cast<uint32_t>((epoch % 256) << 24 | uint64_t(leaf) << 16 | uint64_t(L::kClassDaw) << 12 |
                              streamIndex);
  c.ready = true;
  return true;
}

// Holds the key and salt of the slot of `ctr`, deriving them when the slot changed.
bool holdSlot(const uint8_t senderSecret[32], uint32_t kid, uint64_t ctr, int64_t& slot,
              uint8_t slotKey[16], uint8_t salt[12]) {
  // Counters 0 to 511 are slot 0 and 512 opens slot 1. Only one slot is held, so a late frame from
  // the slot before derives that one again.
  const int64_t want = static_cast<int64_t>(ctr / 512);
  if (want == slot) return true;
  if (!deriveSlotKey(senderSecret, kid, static_cast<uint32_t>(want), slotKey, salt)) return false;
  slot = want;
  return true;
}

void nonceFor(const uint8_t salt[12], uint64_t ctr, uint8_t nonce[12]) {
  std::memcpy(nonce, salt, 12);
  // The counter's low 32 bits go big-endian into the last four bytes: counter 513 (0x0201) XORs
  // byte 10 with 2 and byte 11 with 1.
  for (int i = 0; i < 4; ++i) nonce[8 + i] ^= static_cast<uint8_t>(ctr >> (24 - 8 * i));
}

// The associated data of the cipher: header followed by the caller's bytes.
size_t joinAad(const uint8_t* header, size_t headerLen, const uint8_t* aad, size_t aadLen,
               uint8_t out[kSframeMaxHeaderLen + kMaxAad]) {
  // Callers check aadLen against kMaxAad first, as out has no more room. With the header included,
  // a changed header fails the tag.
  std::memcpy(out, header, headerLen);
  if (aadLen) std::memcpy(out + headerLen, aad, aadLen);
  return headerLen + aadLen;
}

}  // namespace

void encodeHeader(uint64_t kid, uint64_t ctr, std::vector<uint8_t>& out) {
  uint8_t h[kSframeMaxHeaderLen];
  const size_t n = sframe_header_encode(kid, ctr, h);
  out.insert(out.end(), h, h + n);
}

bool decodeHeader(const uint8_t* data, size_t len, uint64_t& kid, uint64_t& ctr, size_t& headerLen) {
  SframeHeader h;
  if (sframe_header_decode(data, len, h) != SframeHeaderStatus::kOk) return false;
  kid = h.kid;
  ctr = h.ctr;
  headerLen = h.len;
  return true;
}

bool SendContext::init(const uint8_t dawSecret[32], uint64_t epoch, uint32_t leaf, uint32_t streamIndex) {
  counter = 0;
  return initContext(*this, dawSecret, epoch, leaf, streamIndex);
}

void SendContext::wipe() { wipeKeys(*this); }

bool SendContext::seal(const uint8_t* aad, size_t aadLen, const uint8_t* payload, size_t payloadLen,
                       std::vector<uint8_t>& out, uint64_t& ctrOut, uint8_t fingerprint[16]) {
  // Past the counter limit every call is refused; wrapping round would repeat nonces under the
  // same key.
  if (!ready || payloadLen > kMaxPayload || aadLen > kMaxAad || counter > L::kMaxCounter) return false;
  const uint64_t ctr = counter;
  if (!holdSlot(senderSecret, kid, ctr, slot, slotKey, salt)) return false;
  const size_t start = out.size();
  uint8_t header[kSframeMaxHeaderLen];
  const size_t headerLen = sframe_header_encode(kid, ctr, header);
  uint8_t fullAad[kSframeMaxHeaderLen + kMaxAad];
  const size_t fullAadLen = joinAad(header, headerLen, aad, aadLen, fullAad);
  uint8_t nonce[12];
  nonceFor(salt, ctr, nonce);
  // The payload must not lie inside out, since this resize may move the buffer.
  out.resize(start + headerLen + payloadLen + 16);
  std::memcpy(out.data() + start, header, headerLen);
  uint8_t* sealed = out.data() + start + headerLen;
  if (!aeadCrypt(true, slotKey, nonce, fullAad, fullAadLen, payload, payloadLen, sealed) ||
      !frameDigest(kid, ctr, sealed, payloadLen + 16, fingerprint)) {
    // No bytes sealed under this counter are handed over, so the counter stays and serves the next
    // call.
    out.resize(start);
    return false;
  }
  ctrOut = ctr;
  ++counter;
  return true;
}

bool RecvContext::init(const uint8_t dawSecret[32], uint64_t epoch, uint32_t leaf, uint32_t streamIndex) {
  return initContext(*this, dawSecret, epoch, leaf, streamIndex);
}

void RecvContext::wipe() {
  wipeKeys(*this);
  windowValid = false;
  highestCtr = 0;
  window[0] = window[1] = 0;
}

bool RecvContext::open(const uint8_t* data, size_t len, const uint8_t* aad, size_t aadLen,
                       std::vector<uint8_t>& out, uint64_t& ctrOut, uint8_t fingerprint[16]) {
  out.resize(len);
  size_t outLen = 0;
  const bool opened = open(data, len, aad, aadLen, out.data(), outLen, ctrOut, fingerprint);
  out.resize(outLen);
  return opened;
}

bool RecvContext::open(const uint8_t* data, size_t len, const uint8_t* aad, size_t aadLen,
                       uint8_t* out, size_t& outLen, uint64_t& ctrOut, uint8_t fingerprint[16]) {
  outLen = 0;
  uint64_t hKid = 0, ctr = 0;
  size_t headerLen = 0;
  // The last test leaves at least a whole tag after the header, which keeps sealedLen - 16 from
  // wrapping below.
  if (!ready || aadLen > kMaxAad || len > kMaxSealed || !decodeHeader(data, len, hKid, ctr, headerLen) ||
      hKid != kid || ctr > L::kMaxCounter || len < headerLen + 16) {
    return false;
  }
  if (windowValid && ctr <= highestCtr) {
    // With highestCtr 200, counter 130 gives d = 70, bit 6 of window[1]; counter 72 gives 128 and
    // is too old. The window is only read here and moves after the tag has verified, so a bad
    // frame cannot push good ones out.
    const uint64_t d = highestCtr - ctr;
    if (d > 127 || ((window[d / 64] >> (d % 64)) & 1)) return false;
  }
  if (!holdSlot(senderSecret, kid, ctr, slot, slotKey, salt)) return false;
  uint8_t fullAad[kSframeMaxHeaderLen + kMaxAad];
  const size_t fullAadLen = joinAad(data, headerLen, aad, aadLen, fullAad);
  uint8_t nonce[12];
  nonceFor(salt, ctr, nonce);
  const size_t sealedLen = len - headerLen;
  // The digest reads the sealed bytes after decryption, so out must not overlap data. seal hashes
  // the same bytes, so both ends get one fingerprint.
  if (!aeadCrypt(false, slotKey, nonce, fullAad, fullAadLen, data + headerLen, sealedLen, out) ||
      !frameDigest(kid, ctr, data + headerLen, sealedLen, fingerprint)) {
    mbedtls_platform_zeroize(out, sealedLen - 16);
    return false;
  }
  outLen = sealedLen - 16;
  if (!windowValid) {
    windowValid = true;
    highestCtr = ctr;
    window[0] = 1;
    window[1] = 0;
  } else if (ctr > highestCtr) {
    const uint64_t shift = ctr - highestCtr;
    // Bit 0 must come to stand for the new highest counter. A step of 70 moves the old bit 0 to
    // bit 6 of window[1]; from 128 on nothing old is left.
    if (shift >= 128) {
      window[0] = window[1] = 0;
    } else if (shift >= 64) {
      window[1] = window[0] << (shift - 64);
      window[0] = 0;
    } else {
      // shift is 1 to 63 here, so neither shift reaches the undefined width of 64. window[1] takes
      // the top bits of window[0] before those are shifted out.
      window[1] = (window[1] << shift) | (window[0] >> (64 - shift));
      window[0] <<= shift;
    }
    window[0] |= 1;
    highestCtr = ctr;
  } else {
    const uint64_t d = highestCtr - ctr;
    window[d / 64] |= uint64_t(1) << (d % 64);
  }
  ctrOut = ctr;
  return true;
}

void SendCounters::resume(SendContext& ctx) {
  if (!ctx.ready) return;
  MutexLock hold(mutex_);
  const auto it = next_.find(ctx.kid);
  // Moves forward only: if the last context stopped at 700, the new one starts at 700 and its
  // first seal derives slot 1.
  if (it != next_.end() && it->second > ctx.counter) ctx.counter = it->second;
}

void SendCounters::remember(const SendContext& ctx) {
  if (!ctx.ready) return;
  MutexLock hold(mutex_);
  uint64_t& next = next_[ctx.kid];
  if (ctx.counter > next) next = ctx.counter;
}

SendCounters& processSendCounters() {
  static SendCounters counters;
  return counters;
}

bool deriveSlotKey(const uint8_t senderSecret[32], uint32_t kid, uint32_t slot, uint8_t key[16],
                   uint8_t salt[12]) {
  // The slot number enters here, giving a base key per slot. That key is extracted with an empty
  // salt, and the result is expanded once for the key and once for the salt.
  uint8_t info[8];
  std::memcpy(info, L::kSlotLabel.data(), 4);
  be(info + 4, slot, 4);
  uint8_t baseKey[16];
  uint8_t secret[32];
  bool ok = hkdfExpand(senderSecret, info, sizeof info, baseKey, sizeof baseKey) &&
            mbedtls_hkdf_extract(sha256(), nullptr, 0, baseKey, sizeof baseKey, secret) == 0;
  // Key and salt labels are followed by the KID (64-bit) and the suite (16-bit).
  uint8_t label[23 + 10];
  auto expandLabel = [&](std::string_view text, uint8_t* out, size_t outLen) {
    std::memcpy(label, text.data(), text.size());
    be(label + text.size(), kid, 8);
    be(label + text.size() + 8, L::kSuite, 2);
    return hkdfExpand(secret, label, text.size() + 10, out, outLen);
  };
  ok = ok && expandLabel(L::kSframeKeyLabel, key, 16) && expandLabel(L::kSframeSaltLabel, salt, 12);
  mbedtls_platform_zeroize(baseKey, sizeof baseKey);
  mbedtls_platform_zeroize(secret, sizeof secret);
  return ok;
}

bool aeadCrypt(bool encrypt, const uint8_t key[16], const uint8_t nonce[12], const uint8_t* aad,
               size_t aadLen, const uint8_t* in, size_t inLen, uint8_t* out) {
  if (!psaReady() || (!encrypt && inLen < 16)) return false;
  psa_key_attributes_t attrs = PSA_KEY_ATTRIBUTES_INIT;
  psa_set_key_type(&attrs, PSA_KEY_TYPE_AES);
  psa_set_key_bits(&attrs, 128);
  psa_set_key_usage_flags(&attrs, encrypt ? PSA_KEY_USAGE_ENCRYPT : PSA_KEY_USAGE_DECRYPT);
  psa_set_key_algorithm(&attrs, PSA_ALG_GCM);
  mbedtls_svc_key_id_t id;
  // The key is imported for this one call and destroyed whatever the cipher returned, so failures
  // do not use up PSA key slots.
  if (withPsa([&] { return psa_import_key(&attrs, key, 16, &id); }) != PSA_SUCCESS) return false;
  const size_t want = encrypt ? inLen + 16 : inLen - 16;
  size_t got = 0;
  // PSA refuses a null output buffer even for an empty payload.
  uint8_t spare[1];
  uint8_t* dst = want == 0 ? spare : out;
  const psa_status_t st = withPsa([&] {
    return encrypt ? psa_aead_encrypt(id, PSA_ALG_GCM, nonce, 12, aad, aadLen, in, inLen, dst, want, &got)
                   : psa_aead_decrypt(id, PSA_ALG_GCM, nonce, 12, aad, aadLen, in, inLen, dst, want, &got);
  });
  withPsa([&] { return psa_destroy_key(id); });
  return st == PSA_SUCCESS && got == want;
}

bool hkdfExpand(const uint8_t prk[32], const uint8_t* info, size_t infoLen, uint8_t* out, size_t outLen) {
  // The PSA API of this mbedTLS offers HKDF only with its extract step, so the
  // expand-only step uses the library's HKDF module directly.
  return psaReady() && mbedtls_hkdf_expand(sha256(), prk, 32, info, infoLen, out, outLen) == 0;
}

bool frameDigest(uint32_t kid, uint64_t ctr, const uint8_t* sealed, size_t len, uint8_t out[16]) {
  if (!psaReady()) return false;
  psa_hash_operation_t op = PSA_HASH_OPERATION_INIT;
  uint8_t head[12];
  be(head, kid, 4);
  be(head + 4, ctr, 8);
  uint8_t hash[32];
  size_t got = 0;
  const bool ok = withPsa([&] { return psa_hash_setup(&op, PSA_ALG_SHA_256); }) == PSA_SUCCESS &&
                  withPsa([&] { return psa_hash_update(&op, head, sizeof head); }) == PSA_SUCCESS &&
                  withPsa([&] { return psa_hash_update(&op, sealed, len); }) == PSA_SUCCESS &&
                  withPsa([&] { return psa_hash_finish(&op, hash, sizeof hash, &got); }) == PSA_SUCCESS &&
                  got == 32;
  // The abort frees what a half-done operation holds. op is local, so other threads may take the
  // lock between the steps; out is written only on success.
  if (!ok) withPsa([&] { return psa_hash_abort(&op); });
  if (ok) std::memcpy(out, hash, 16);
  return ok;
}

}  // namespace hv::plugin::SFrame
