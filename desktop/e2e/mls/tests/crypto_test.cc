// Known answers for the primitives, the labelled derivations and HPKE.
#include <gtest/gtest.h>

#include "desktop/e2e/mls/src/crypto.h"
#include "desktop/e2e/mls/src/hpke.h"
#include "desktop/e2e/mls/tests/vectors.h"
#include "testing/hex.h"

namespace hv::mls {
namespace {

using hv::testing::from_hex;
using testing::hex;
using testing::load_vectors;
using testing::num;
using testing::to_bytes;


TEST(CryptoBasicsTest, MatchesPublishedVectors) {
  for (const auto& v : load_vectors("crypto-basics.json")) {
    // The functions under test are fixed to suite 1, so the expected values of another suite could
    // not match; the test stops here instead.
    ASSERT_EQ(v["cipher_suite"], 1);
    const auto& rh = v["ref_hash"];
    EXPECT_EQ(ref_hash(rh["label"].get<std::string>(), hex(rh["value"])), hex(rh["out"]));

    const auto& ewl = v["expand_with_label"];
    // The derivations return SecretBytes, which to_bytes turns into plain Bytes for the comparison
    // with the decoded vector.
    EXPECT_EQ(to_bytes(expand_with_label(hex(ewl["secret"]), ewl["label"].get<std::string>(),
                                           hex(ewl["context"]), ewl["length"]).span()),
              hex(ewl["out"]));

    const auto& ds = v["derive_secret"];
    EXPECT_EQ(to_bytes(derive_secret(hex(ds["secret"]), ds["label"].get<std::string>()).span()),
              hex(ds["out"]));

    const auto& dts = v["derive_tree_secret"];
    EXPECT_EQ(to_bytes(derive_tree_secret(hex(dts["secret"]), dts["label"].get<std::string>(),
                                            dts["generation"], dts["length"]).span()),
              hex(dts["out"]));

    const auto& swl = v["sign_with_label"];
    const std::string sign_label = swl["label"];
    EXPECT_EQ(ed25519_public(hex(swl["priv"])), hex(swl["pub"]));
    EXPECT_TRUE(verify_with_label(hex(swl["pub"]), sign_label, hex(swl["content"]), hex(swl["signature"])));
    // Ed25519 signing is deterministic, so the signature must equal the published one exactly, not
    // merely verify.
    EXPECT_EQ(sign_with_label(hex(swl["priv"]), sign_label, hex(swl["content"])), hex(swl["signature"]));
    Bytes bad_sig = hex(swl["signature"]);
    // Flips a single bit of the 64-byte signature while key, label and content stay the same.
    bad_sig[10] ^= 1;
    EXPECT_FALSE(verify_with_label(hex(swl["pub"]), sign_label, hex(swl["content"]), bad_sig));
    // The label is part of the signed bytes, so a signature made under one label must not verify
    // under another.
    EXPECT_FALSE(verify_with_label(hex(swl["pub"]), "Other", hex(swl["content"]), hex(swl["signature"])));

    const auto& enc = v["encrypt_with_label"];
    const std::string label = enc["label"];
    EXPECT_EQ(x25519_public(hex(enc["priv"])), hex(enc["pub"]));
    // Opening the published ciphertext checks the receiver against outside data; a seal and open
    // pair alone would miss an error common to both sides.
    auto opened = decrypt_with_label(hex(enc["priv"]), label, hex(enc["context"]),
                                     hex(enc["kem_output"]), hex(enc["ciphertext"]));
    ASSERT_TRUE(opened);
    EXPECT_EQ(to_bytes(opened->span()), hex(enc["plaintext"]));
    // Sealing draws a fresh ephemeral key, so its output differs on each run and can only be
    // checked by opening it again.
    auto sealed = encrypt_with_label(hex(enc["pub"]), label, hex(enc["context"]),
                                     hex(enc["plaintext"]), SystemRandom::instance());
    ASSERT_TRUE(sealed);
    auto reopened = decrypt_with_label(hex(enc["priv"]), label, hex(enc["context"]),
                                       sealed->kem_output, sealed->ciphertext);
    ASSERT_TRUE(reopened);
    EXPECT_EQ(to_bytes(reopened->span()), hex(enc["plaintext"]));
    // The context enters the HPKE info and so the derived key; with a different context the tag no
    // longer verifies.
    EXPECT_FALSE(decrypt_with_label(hex(enc["priv"]), label, from_hex("00"), sealed->kem_output,
                                    sealed->ciphertext));
  }
}

// Base mode, DHKEM(X25519, HKDF-SHA256), HKDF-SHA256, AES-128-GCM.
TEST(HpkeTest, MatchesPublishedBaseModeVector) {
  const Bytes info = from_hex("4f6465206f6e2061204772656369616e2055726e");
  const Bytes ikm_e = from_hex("7268600d403fce431561aef583ee1613527cff655c1343f29812e66706df3234");
  const Bytes ikm_r = from_hex("6db9df30aa07dd42ee5e8181afdb977e538f5e1fec8a06223f33f7013e525037");
  const Bytes pk_rm = from_hex("3948cfe0ad1ddb695d780e59077195da6c56506b027329794ab02bca80815c4d");
  const Bytes sk_rm = from_hex("4612c550263fc8ad58375df3f557aac531d26850903e55a9f23f21d8534e8ac8");
  const Bytes enc = from_hex("37fda3567bdbd628e88668c3c8d7e97d1d1253b6d4ea6d44c150f741f1bf4431");
  const Bytes pt = from_hex("4265617574792069732074727574682c20747275746820626561757479");
  const Bytes aad0 = from_hex("436f756e742d30");
  // The ciphertext is 45 bytes long: 29 of plaintext followed by the 16-byte tag.
  const Bytes ct0 = from_hex(
      "f938558b5d72f1a23810b4be2ab4f84331acc02fc97babc53a52ae8218a355a96d8770ac83d07bea87e13c512a");

  KemKeyPair eph = hpke_derive_key_pair(ikm_e);
  EXPECT_EQ(to_bytes(eph.private_key.span()),
            from_hex("52c4a758a802cd8b936eceea314432798d5baf2d7e9235dc084ab1b9cfa2f736"));
  // With X25519 the encapsulated key is the ephemeral public key itself, so the derived one must
  // equal enc.
  EXPECT_EQ(eph.public_key, enc);
  KemKeyPair recipient = hpke_derive_key_pair(ikm_r);
  EXPECT_EQ(to_bytes(recipient.private_key.span()), sk_rm);
  EXPECT_EQ(recipient.public_key, pk_rm);

  // Only the fixed variant can reproduce a published ciphertext, because hpke_setup_base_s draws
  // its ephemeral key from the random source.
  auto sender = hpke_setup_base_s_fixed(pk_rm, info, ikm_e);
  ASSERT_TRUE(sender);
  EXPECT_EQ(sender->enc, enc);
  // The vector belongs to sequence number 0, so this must be the first seal on the context, just
  // as the matching open must be the receiver's first.
  EXPECT_EQ(sender->context.seal(aad0, pt), ct0);

  auto receiver = hpke_setup_base_r(enc, sk_rm, info);
  ASSERT_TRUE(receiver);
  auto opened = receiver->open(aad0, ct0);
  ASSERT_TRUE(opened);
  EXPECT_EQ(to_bytes(opened->span()), pt);
  // The sequence number moved on: the same ciphertext no longer opens.
  EXPECT_FALSE(receiver->open(aad0, ct0));

  // Exports depend on the exporter secret and not on the sequence number, so the opens above do
  // not affect them.
  EXPECT_EQ(to_bytes(receiver->export_secret({}, 32).span()),
            from_hex("3853fe2b4035195a573ffc53856e77058e15d9ea064de3e59f4961d0095250ee"));
  // A context of one zero byte must give a different secret from the empty context.
  EXPECT_EQ(to_bytes(receiver->export_secret(from_hex("00"), 32).span()),
            from_hex("2e8f0b54673c7029649d4eb9d5e33bf1872cf76d623ff164ac185da9e88c21a5"));
}

TEST(HpkeTest, RefusesMalformedKeys) {
  const Bytes zero(32, 0);
  // This key has the right length, but it leads to an all-zero shared secret, which x25519_dh
  // refuses. The next one fails on its length, 2 bytes instead of 32.
  EXPECT_FALSE(hpke_setup_base_s(zero, {}, SystemRandom::instance()));  // small-order point
  EXPECT_FALSE(hpke_setup_base_s(from_hex("01 02"), {}, SystemRandom::instance()));
  KemKeyPair kp = hpke_generate_key_pair(SystemRandom::instance());
  EXPECT_FALSE(hpke_setup_base_r(from_hex("01"), kp.private_key.span(), {}));
  // Here the encapsulated key is a well-formed public key, so the refusal comes from the
  // ciphertext: one byte cannot even hold the 16-byte tag.
  EXPECT_FALSE(decrypt_with_label(kp.private_key.span(), "x", {}, kp.public_key, from_hex("00")));
}

}  // namespace
}  // namespace hv::mls
