// The security code, the epoch-authenticator digest and the roster digest.
#include "desktop/e2e/src/security_code.h"

#include <gtest/gtest.h>

#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstdio>

#include "base/e2e_labels.h"
#include "testing/hex.h"

namespace hv::e2e {
namespace {

TEST(SecurityCodeTest, NineteenCharactersInFiveGroups) {
  for (uint8_t seed : {0, 1, 2, 200}) {
    const Bytes a(32, seed);
    const std::string code = security_code_text(a);
    ASSERT_EQ(code.size(), 19u);
    for (size_t i = 0; i < code.size(); ++i) {
      // Indexes 3, 7, 11 and 15 hold the spaces, so the 19 characters are 15 digits in groups of
      // three.
      EXPECT_TRUE(i % 4 == 3 ? code[i] == ' ' : std::isdigit(static_cast<unsigned char>(code[i])));
    }
    EXPECT_EQ(security_code_text(a), code);
  }
  EXPECT_NE(security_code_text(Bytes(32, 1)), security_code_text(Bytes(32, 2)));
  EXPECT_EQ(e2e_labels::kSecurityCodeLabel.back(), '1');
}

TEST(SecurityCodeTest, DigestsAreLabelledAndOrderFree) {
  const Bytes a(32, 7);
  const Digest16 d = epoch_authenticator(a);
  EXPECT_NE(d, epoch_authenticator(Bytes(32, 8)));
  std::vector<RoomMember> table(3);
  for (uint32_t i = 0; i < 3; ++i) {
    table[i].leaf = i * 2;
    table[i].signature_key.fill(uint8_t(i + 1));
  }
  // The members sit at leaves 0, 2 and 4. Reversing the vector changes only their order, so the
  // digest must not depend on the order in which a caller lists the members.
  const Digest16 r = roster_digest(table);
  std::reverse(table.begin(), table.end());
  EXPECT_EQ(roster_digest(table), r);
  // After the reversal, entry 0 is the member at leaf 4. One flipped key bit must change the
  // digest.
  table[0].signature_key[5] ^= 1;
  EXPECT_NE(roster_digest(table), r);
}

TEST(SecurityCodeTest, KnownAnswersFromThePrimitives) {
  // The code: HKDF-Expand(a, label, 6) is the first 6 bytes of
  // HMAC(a, label || 0x01), read as one big-endian number.
  const Bytes a(32, 0x42);
  // HKDF-Expand makes its output in 32-byte SHA-256 blocks, and the first block has no previous
  // block to hash in. Six bytes fit in that block, so a single HMAC over the label and the counter
  // byte 0x01 gives the whole answer.
  std::string info(e2e_labels::kSecurityCodeLabel);
  info.push_back('\x01');
  uint8_t mac[32];
  unsigned mac_len = 0;
  HMAC(EVP_sha256(), a.data(), int(a.size()), reinterpret_cast<const uint8_t*>(info.data()), info.size(), mac,
       &mac_len);
  uint64_t n = 0;
  for (int i = 0; i < 6; ++i) n = (n << 8) | mac[i];
  char digits[16];
  // Six bytes reach at most 281474976710655, which has 15 digits. Padding smaller values with
  // leading zeros keeps the five substr calls within range.
  std::snprintf(digits, sizeof(digits), "%015llu", static_cast<unsigned long long>(n));
  const std::string d(digits);
  EXPECT_EQ(security_code_text(a), d.substr(0, 3) + " " + d.substr(3, 3) + " " + d.substr(6, 3) + " " +
                                       d.substr(9, 3) + " " + d.substr(12, 3));

  // The roster digest: SHA-256 of (leaf 1 as 4 bytes, the key), first 16 bytes.
  std::vector<RoomMember> table(1);
  table[0].leaf = 1;
  table[0].signature_key.fill(0xAB);
  Bytes input = testing::from_hex("00000001");
  input.insert(input.end(), 32, 0xAB);
  uint8_t digest[32];
  SHA256(input.data(), input.size(), digest);
  const Digest16 r = roster_digest(table);
  // The range is that of the 16-byte result, so only the first half of the 32-byte SHA-256 output
  // is compared.
  EXPECT_TRUE(std::equal(r.begin(), r.end(), digest));

  // The label runs straight into the secret, with no length or separator between them.
  std::string labelled(e2e_labels::kEpochAuthLabel);
  labelled.append(a.begin(), a.end());
  SHA256(reinterpret_cast<const uint8_t*>(labelled.data()), labelled.size(), digest);
  const Digest16 e = epoch_authenticator(a);
  EXPECT_TRUE(std::equal(e.begin(), e.end(), digest));
}

}  // namespace
}  // namespace hv::e2e
