/*
 * Derives the values that members compare for one epoch: a spoken digit code and two 16-byte
 * digests, each computed from its arguments alone, with no state kept.
 */
#include "desktop/e2e/src/security_code.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "base/check.h"
#include "base/e2e_labels.h"
#include "base/secure_wipe.h"
#include "desktop/e2e/src/crypto.h"
#include "desktop/e2e/src/digest16.h"

namespace hv::e2e {

std::string security_code_text(ByteSpan epoch_authenticator) {
  uint8_t out[6];
  HV_CHECK(crypto::hkdf_expand(epoch_authenticator, {as_bytes(e2e_labels::kSecurityCodeLabel)}, out));
  uint64_t n = 0;
  for (uint8_t b : out) n = (n << 8) | b;
  secure_wipe(out, sizeof(out));
  char digits[16];
  // Six bytes hold 48 bits, at most 281474976710655, which is 15 digits; smaller values get
  // leading zeros, and with the final NUL the text fills the buffer exactly.
  std::snprintf(digits, sizeof(digits), "%015llu", static_cast<unsigned long long>(n));
  std::string code;
  for (int i = 0; i < 15; ++i) {
    if (i > 0 && i % 3 == 0) code += ' ';
    code += digits[i];
  }
  return code;
}

Digest16 epoch_authenticator(ByteSpan epoch_authenticator) {
  return sha256_16({as_bytes(e2e_labels::kEpochAuthLabel), epoch_authenticator});
}

Digest16 roster_digest(const std::vector<RoomMember>& table) {
  std::vector<std::pair<uint32_t, Ed25519PublicKey>> pairs;
  for (const RoomMember& m : table) pairs.emplace_back(m.leaf, m.signature_key);
  std::sort(pairs.begin(), pairs.end());
  Bytes joined;
  for (const auto& [leaf, key] : pairs) {
    // Each entry takes a fixed 4 + 32 bytes, so the joined bytes can be split in only one way and
    // two different sorted lists never join to the same input.
    for (int shift = 24; shift >= 0; shift -= 8) joined.push_back(static_cast<uint8_t>(leaf >> shift));
    joined.insert(joined.end(), key.begin(), key.end());
  }
  return sha256_16({joined});
}

}  // namespace hv::e2e
