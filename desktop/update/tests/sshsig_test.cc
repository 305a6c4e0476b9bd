/*
 * Tests the verifier for OpenSSH signatures and, in many cases, asks ssh-keygen for its verdict on
 * the same input. Broken signatures are made by decoding a real one, editing its bytes and
 * armouring it again, or by building a blob field by field. Failures are compared as whole
 * SigError values, so a refusal for the wrong reason fails too. Separate suites use a plain key
 * that can fill the reserved field and a security key whose flags and counter the test chooses.
 */
#include "desktop/update/sshsig.h"

#include <gtest/gtest.h>

#include "base/encoding.h"
#include "testing/update/sig_fixtures.h"

namespace hv::update {
namespace {

using testing::armor;
using testing::PlainEd25519Key;
using testing::put_string;
using testing::SecurityKey;
using testing::SshKeygenKey;
using testing::ssh_keygen_verifies;

// Only format errors are expected with a detail text; kind() builds the others with an empty one.
SigError fmt(const char* d) { return {SigError::Kind::kFormat, d}; }
SigError kind(SigError::Kind k) { return {k, {}}; }

// The key pair is created once for the suite and shared through a static pointer, so tests must
// not change it. trusted() parses its public line anew on each call and relies on that line being
// valid.
class SshsigTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { key_ = new SshKeygenKey(); }
  static void TearDownTestSuite() { delete key_; }
  static SshKeygenKey* key_;
  SshPublicKey trusted() { return *ssh_pubkey_parse(key_->public_line()); }
};
SshKeygenKey* SshsigTest::key_ = nullptr;

TEST_F(SshsigTest, RealSignaturesVerifyAndSshKeygenAgrees) {
  const std::string data = "the update list\n";
  for (const char* hash : {"sha512", "sha256"}) {
    SCOPED_TRACE(hash);
    const std::string sig = key_->sign(data, "halvern-update", hash);
    auto check = sshsig_verify(sig, as_bytes(data), "halvern-update", trusted());
    ASSERT_TRUE(check) << sig_error_text(check.error());
    // A plain Ed25519 key has no counter, so the verifier reports 0.
    EXPECT_EQ(check->counter, 0u);
    EXPECT_TRUE(key_->ssh_keygen_accepts(data, sig, "halvern-update"));
  }
}

TEST_F(SshsigTest, RefusesWithThePartErrors) {
  const std::string data = "payload";
  const std::string sig = key_->sign(data, "halvern-update");
  SshKeygenKey other;
  const std::string begin = "-----BEGIN SSH SIGNATURE-----", end = "-----END SSH SIGNATURE-----";
  // The Base64 body of the real signature, for surgery.
  std::string body;
  // Joins the lines between the begin and end markers, since the decoder is given one unbroken
  // Base64 string.
  for (char c : sig.substr(begin.size(), sig.find(end) - begin.size()))
    if (c != '\n') body += c;
  Bytes blob = *base64_decode(body);
  Bytes flipped = blob;
  // The signature value is the last field, 64 bytes long, so the fifth byte from the end lies
  // within it. The length fields stay intact, and the blob still parses and fails only at the
  // cryptographic check.
  flipped[flipped.size() - 5] ^= 1;  // inside the signature bytes
  Bytes trailing = blob;
  trailing.push_back(0);
  // The last string still announces its full length, so the reader runs out of bytes instead of
  // seeing a shorter signature.
  const Bytes truncated(blob.begin(), blob.end() - 10);
  // With this namespace and an Ed25519 key the blob has 184 bytes, one more than 61 groups of
  // three. Its Base64 therefore ends in "==", and the loop removes both signs; the line after it
  // covers a body that had none.
  std::string non_canonical = body;  // padding removed, or added where none was due
  while (!non_canonical.empty() && non_canonical.back() == '=') non_canonical.pop_back();
  if (non_canonical == body) non_canonical += "=";

  // keygen_too marks the rows where ssh-keygen must refuse as well; for the others only this
  // parser's stricter answer is checked. In the "changed data" row one letter merely looks like
  // the Latin "o". Retyping that word by hand would make it equal to the signed data and the row
  // would fail.
  const struct { const char* name; std::string sig; std::string data; std::string ns; SigError want; bool keygen_too; } kCases[] = {
      {"wrong namespace", sig, data, "halvern-other", kind(SigError::Kind::kNamespace), true},
      {"another key", other.sign(data, "halvern-update"), data, "halvern-update", kind(SigError::Kind::kWrongKey), true},
      {"changed data", sig, "paylоad", "halvern-update", kind(SigError::Kind::kBadSignature), true},
      {"changed signature", armor(flipped), data, "halvern-update", kind(SigError::Kind::kBadSignature), true},
      {"truncated blob", armor(truncated), data, "halvern-update", fmt("short bytes"), true},
      {"trailing bytes", armor(trailing), data, "halvern-update", fmt("trailing bytes"), true},
      {"non-canonical base64", begin + "\n" + non_canonical + "\n" + end, data, "halvern-update",
       kind(SigError::Kind::kArmor), false},
      {"text after end", sig + "x\n", data, "halvern-update", kind(SigError::Kind::kArmor), false},
      {"begin line alone", begin + "\n", data, "halvern-update", kind(SigError::Kind::kArmor), false},
      {"empty body", begin + "\n" + end + "\n", data, "halvern-update", fmt("short bytes"), false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto r = sshsig_verify(c.sig, as_bytes(c.data), c.ns, trusted());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.want) << sig_error_text(r.error());
    if (c.keygen_too) {
      EXPECT_FALSE(key_->ssh_keygen_accepts(c.data, c.sig, c.ns));
    }
  }
}

TEST_F(SshsigTest, ArmorToleratesCrlfIndentAndBlankLines) {
  const std::string data = "x";
  std::string sig = key_->sign(data, "halvern-update");
  std::string crlf;
  // Each newline becomes CR LF, a blank line and a three-space indent, and the first line is
  // indented by two below. The verifier has to ignore all of this.
  for (char c : sig) crlf += c == '\n' ? std::string("\r\n\n   ") : std::string(1, c);
  EXPECT_TRUE(sshsig_verify("  " + crlf, as_bytes(data), "halvern-update", trusted()));
}

TEST_F(SshsigTest, ByteLevelBlobErrors) {
  const Bytes pk(32, 9);
  // Builds a complete blob, lets the case edit it and only then armours it. The armour is thus
  // well formed, and the errors come from the blob's own fields.
  auto sig_with = [&](auto&& edit) {
    Bytes key_blob;
    put_string(key_blob, as_bytes("ssh-ed25519"));
    put_string(key_blob, pk);
    // Six magic bytes, then the version as a big-endian 32-bit number in bytes 6 to 9. That is why
    // the cases below change byte 0 for the magic and byte 9 for the version.
    Bytes outer = {'S', 'S', 'H', 'S', 'I', 'G', 0, 0, 0, 1};
    put_string(outer, key_blob);
    put_string(outer, as_bytes("ns"));
    put_string(outer, {});
    put_string(outer, as_bytes("sha512"));
    // Ten zero bytes are no real signature. They are enough, because each edit causes a failure in
    // an earlier field.
    put_string(outer, Bytes(10, 0));
    edit(outer);
    return armor(outer);
  };
  // The last two rows cut the blob after its header. One keeps 10 bytes and appends the length
  // 0x00010001, that is 65537, which must be refused for its size and not for the missing bytes.
  // The other keeps 12, leaving two of the four bytes of the next length.
  const struct { const char* name; std::string sig; SigError want; } kCases[] = {
      {"bad magic", sig_with([](Bytes& b) { b[0] = 'X'; }), fmt("magic")},
      {"version 2", sig_with([](Bytes& b) { b[9] = 2; }), fmt("version")},
      {"string too long", sig_with([](Bytes& b) { b.resize(10); b.insert(b.end(), {0, 1, 0, 1}); }), fmt("string too long")},
      {"short u32", sig_with([](Bytes& b) { b.resize(12); }), fmt("short u32")},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto r = sshsig_armor_parse(c.sig);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.want) << sig_error_text(r.error());
  }
  // An RSA key blob fails on the key length before its type is looked at.
  Bytes rsa;
  put_string(rsa, as_bytes("ssh-rsa"));
  put_string(rsa, Bytes(3, 1));
  put_string(rsa, Bytes(257, 2));
  EXPECT_EQ(ssh_key_blob_parse(rsa).error(), fmt("ed25519 key length"));
  // The 32-byte second string gets this blob past the length check, so here the type name decides.
  Bytes other;
  put_string(other, as_bytes("ssh-ed448"));
  put_string(other, pk);
  EXPECT_EQ(ssh_key_blob_parse(other).error(), kind(SigError::Kind::kUnknownKeyType));
}

TEST_F(SshsigTest, PublicKeyLines) {
  // Skips the 12 characters of "ssh-ed25519 ". The key blob has 4 + 11 + 4 + 32 = 51 bytes, which
  // is exactly 68 Base64 characters without padding. Dropping one character or adding "=="
  // therefore makes the encoding invalid in the cases below.
  const std::string b64 = key_->public_line().substr(12, 68);
  SecurityKey sk;
  // The line announces the security key type while the blob inside still says ssh-ed25519; the two
  // must agree.
  const std::string plain_blob_as_sk = std::string(kSkEd25519KeyType) + " " + b64;
  const struct { const char* name; std::string line; SigError want; } kCases[] = {
      {"white space only", " \t\n", fmt("empty key")},
      {"type alone", "ssh-ed25519", fmt("no key data")},
      {"type mismatch", plain_blob_as_sk, fmt("key type mismatch")},
      {"missing padding", "ssh-ed25519 " + b64.substr(0, b64.size() - 1), fmt("key base64")},
      {"surplus padding", "ssh-ed25519 " + b64 + "==", fmt("key base64")},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto r = ssh_pubkey_parse(c.line);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.want) << sig_error_text(r.error());
  }
  // Everything after the key data is a comment and may contain spaces.
  EXPECT_TRUE(ssh_pubkey_parse("ssh-ed25519 " + b64 + " a comment with words"));
  EXPECT_EQ(sig_error_text(fmt("sig length")), "Format(\"sig length\")");
}

// OpenSSH signs over an empty reserved field and skips the blob's own: only
// the field signed over decides, and every verdict is ssh-keygen's.
TEST(SshsigReservedFieldTest, VerdictsAgreeWithSshKeygen) {
  const PlainEd25519Key key;
  const SshPublicKey trusted = *ssh_pubkey_parse(key.public_line());
  const std::string data = "the update list\n";
  const Bytes empty, filled = {'r', 'e', 's'};
  // in_blob is the reserved field stored in the blob, signed_over the one the signature was
  // computed with. The second and third rows store the same bytes and differ only in what was
  // signed.
  const struct { const char* name; Bytes in_blob, signed_over; bool good; } kCases[] = {
      {"both empty", empty, empty, true},
      {"blob's field filled, signed over it", filled, filled, false},
      {"blob's field filled, signed over an empty one", filled, empty, true},
      {"blob's field empty, signed over a filled one", empty, filled, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string sig = key.sign(as_bytes(data), "halvern-update", c.in_blob, c.signed_over);
    auto r = sshsig_verify(sig, as_bytes(data), "halvern-update", trusted);
    EXPECT_EQ(ssh_keygen_verifies(key.public_line(), data, sig, "halvern-update"), c.good);
    if (c.good) {
      EXPECT_TRUE(r) << sig_error_text(r.error());
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), kind(SigError::Kind::kBadSignature)) << sig_error_text(r.error());
    }
  }
}

TEST(SecurityKeySigTest, UserPresenceAndCounter) {
  SecurityKey sk;
  const SshPublicKey key = *ssh_pubkey_parse(sk.public_line());
  const std::string data = "pack.json bytes";
  auto ok = sshsig_verify(sk.sign(as_bytes(data), "halvern-pack", 0x01, 42), as_bytes(data), "halvern-pack", key);
  ASSERT_TRUE(ok) << sig_error_text(ok.error());
  EXPECT_EQ(ok->counter, 42u);
  EXPECT_EQ(ok->flags, 0x01);
  // Flags 0x04 lack the user presence bit 0x01. The signature itself is genuine, yet it is refused
  // because nobody touched the key.
  auto no_touch = sshsig_verify(sk.sign(as_bytes(data), "halvern-pack", 0x04), as_bytes(data), "halvern-pack", key);
  EXPECT_EQ(no_touch.error(), kind(SigError::Kind::kNoTouch));
  auto changed = sshsig_verify(sk.sign(as_bytes(data), "halvern-pack"), as_bytes("pack.json byteS"), "halvern-pack", key);
  EXPECT_EQ(changed.error(), kind(SigError::Kind::kBadSignature));
  // The hash name is compared with its case, so "SHA512" is a format error although "sha512" is
  // accepted.
  auto caps = sshsig_verify(sk.sign(as_bytes(data), "halvern-pack", 1, 1, "SHA512"), as_bytes(data), "halvern-pack", key);
  EXPECT_EQ(caps.error(), fmt("hash algorithm"));
}

}  // namespace
}  // namespace hv::update
