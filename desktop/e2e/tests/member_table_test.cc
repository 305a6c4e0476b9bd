// The member table: the credential text, and every leaf of a tree checked
// against the ticket it carries, then the tree as a whole.
#include "desktop/e2e/member_table.h"

#include <gtest/gtest.h>

#include "base/encoding.h"
#include "testing/e2e/test_signer.h"

namespace hv::e2e {
namespace {

using testing::TestDevice;
using testing::TestSigner;
using testing::TicketFields;

Bytes text_bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

TEST(CredentialTest, Parses) {
  const DeviceId did = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  const std::string text = credential_text(77, did);
  EXPECT_EQ(text, "hv1:77:" + base64url_encode(did));
  EXPECT_EQ(*credential_parse(as_bytes(text)), (CredentialId{77, did}));
  // A leading plus is accepted, so two different texts can name the same device: compare parsed
  // ids, not texts.
  EXPECT_EQ(*credential_parse(as_bytes("hv1:+77:" + base64url_encode(did))), (CredentialId{77, did}));
  const std::string b64 = base64url_encode(did);
  // The first text has 6 + 251 = 257 bytes; its did is too long as well, so the size is checked
  // first. The overflowing uid is 2^64, one more than 64 bits hold. A 16-byte did takes 22 base64
  // characters: 15 bytes give 20 and fail on length, while 26 characters stand for 19 bytes and
  // are too long. The did runs from the second colon to the end, so a third colon counts as a bad
  // base64 character, not a separator.
  const struct { const char* name; std::string text; std::string_view want; } kCases[] = {
      {"257 bytes", "hv1:1:" + std::string(251, 'A'), "credential size"},
      {"not utf8", "hv1:1:\xFF", "credential utf8"},
      {"prefix", "hv2:1:" + b64, "credential prefix"},
      {"no colon", "hv1", "credential uid"},
      {"empty uid", "hv1::" + b64, "credential uid"},
      {"uid overflow", "hv1:18446744073709551616:" + b64, "credential uid"},
      {"uid sign only", "hv1:+:" + b64, "credential uid"},
      {"no did", "hv1:5", "credential did"},
      {"did with colon", "hv1:5:" + b64 + ":x", "base64"},
      {"short did", "hv1:5:" + base64url_encode(Bytes(15, 1)), "base64 length"},
      {"long did", "hv1:5:" + std::string(26, 'A'), "base64 too long"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto r = credential_parse(as_bytes(c.text));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), malformed(c.want));
  }
}

class MemberTableTest : public ::testing::Test {
 protected:
  // Makes a leaf that is accepted as it stands, because credential, signature key and ticket all
  // come from the same device. Tests then break one of them, or pass ticket fields to change the
  // ticket alone.
  mls::Member leaf(uint32_t index, const TestDevice& d, const TicketFields& f = {}, std::string app = "app") {
    mls::Member m;
    m.leaf = index;
    const std::string cred = credential_text(d.uid, d.did);
    m.credential.identity.assign(cred.begin(), cred.end());
    m.signature_key.assign(d.key.public_key().begin(), d.key.public_key().end());
    m.extensions = *leaf_extension_write({.t = signer_.ticket(d, f), .app = std::move(app)}, {});
    return m;
  }
  // Reads policy_ at the time of the call, so a test that needs another policy sets it before
  // building.
  Result<std::vector<RoomMember>, E2eError> build(const std::vector<mls::Member>& tree) {
    return member_table_build(tree, policy_, signer_.site_keys());
  }

  TestSigner signer_;
  // The cap counts users, not devices; a_ and a2_ both belong to user 1.
  HvPolicy policy_{.sid = "S1", .room_cap = 2};
  TestDevice a_ = testing::test_device(1, 1), a2_ = testing::test_device(1, 2), b_ = testing::test_device(2, 3),
             c_ = testing::test_device(3, 4);
};

TEST_F(MemberTableTest, BuildsInLeafOrder) {
  auto table = build({leaf(0, a_), leaf(1, a2_), leaf(3, b_, {.role = "owner"})});
  ASSERT_TRUE(table);  // two devices of user 1 take one place of two
  ASSERT_EQ(table->size(), 3u);
  // Rows are packed while leaf numbers are kept: the tree has no leaf 2, so the third row is leaf
  // 3.
  const RoomMember& m = (*table)[2];
  EXPECT_EQ(m.leaf, 3u);
  EXPECT_EQ(m.user_id, 2u);
  EXPECT_EQ(m.device_id, b_.did);
  EXPECT_EQ(m.signature_key, b_.key.public_key());
  EXPECT_EQ(m.ticket.role, "owner");
  EXPECT_EQ(m.leaf_ext.app, "app");
  // This relies on the test signer giving the same ticket text for the same fields.
  EXPECT_EQ(m.leaf_ext.t, signer_.ticket(b_, {.role = "owner"}));
}

TEST_F(MemberTableTest, RefusesLeaves) {
  mls::Member x509 = leaf(0, a_);
  x509.credential.type = mls::kCredentialX509;
  mls::Member bad_cred = leaf(0, a_);
  bad_cred.credential.identity = {'h', 'v'};
  mls::Member short_key = leaf(0, a_);
  short_key.signature_key.pop_back();
  mls::Member no_ext = leaf(0, a_);
  no_ext.extensions.clear();
  mls::Member big_ext = leaf(0, a_);
  // JSON allows spaces at the end, so the padded text would still parse and just the size limit
  // can refuse it.
  big_ext.extensions[0].data.resize(2049, ' ');
  mls::Member bad_json = leaf(0, a_);
  // An empty array is valid JSON, but hv_leaf does not accept it.
  bad_json.extensions[0].data = {'[', ']'};
  mls::Member unsigned_ticket = leaf(0, a_);
  unsigned_ticket.extensions = *leaf_extension_write({.t = TestSigner(9).ticket(a_), .app = ""}, {});
  mls::Member other_key = leaf(0, a_);
  // A full-length key of another device passes the size check, so the mismatch shows when it is
  // compared with the ticket.
  other_key.signature_key.assign(b_.key.public_key().begin(), b_.key.public_key().end());
  mls::Member other_uid = leaf(0, a_);
  // The uid and the did are swapped in separate cases, since a check of one half alone would miss
  // the other.
  other_uid.credential.identity = text_bytes(credential_text(9, a_.did));
  mls::Member other_did = leaf(0, a_);
  other_did.credential.identity = text_bytes(credential_text(1, b_.did));

  // Single-leaf cases break one thing each, so the error tells which check refused the leaf. In
  // the last two trees each leaf is valid alone and the fault shows when they are taken together.
  // The repeated device is one user, so the cap of two is not what refuses it.
  const struct { const char* name; std::vector<mls::Member> tree; E2eError want; } kCases[] = {
      {"x509 credential", {x509}, malformed("credential")},
      {"credential text", {bad_cred}, malformed("credential")},
      {"31-byte key", {short_key}, malformed("signature key")},
      {"no hv_leaf", {no_ext}, rules("leaf without hv_leaf")},
      {"2049-byte hv_leaf", {big_ext}, malformed("hv_leaf size")},
      {"hv_leaf json", {bad_json}, malformed("hv_leaf")},
      {"ticket of another signer", {unsigned_ticket}, auth_failed("site signature")},
      {"ticket of another session", {leaf(0, a_, {.sid = "S2"})}, rules("ticket does not match the leaf")},
      {"ticket of another key", {other_key}, rules("ticket does not match the leaf")},
      {"ticket of another user", {other_uid}, rules("ticket does not match the leaf")},
      {"ticket of another device id", {other_did}, rules("ticket does not match the leaf")},
      {"33-byte app", {leaf(0, a_, {}, std::string(33, 'a'))}, malformed("hv_leaf app")},
      {"same device twice", {leaf(0, a_), leaf(1, a_)}, rules("duplicate device")},
      {"three users in two places", {leaf(0, a_), leaf(1, b_), leaf(2, c_)}, rules("room cap")},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto r = build(c.tree);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.want);
  }
}

TEST_F(MemberTableTest, TreeLimits) {
  policy_.room_cap = 32;
  std::vector<mls::Member> tree;
  std::vector<TestDevice> devices;
  // All 65 devices belong to user 1 and take one place, and the numbers 10 to 74 keep them
  // distinct, so neither the room cap nor the duplicate check can hide the leaf limit.
  for (uint32_t i = 0; i < 65; ++i) devices.push_back(testing::test_device(1, uint8_t(10 + i)));
  for (uint32_t i = 0; i < 64; ++i) tree.push_back(leaf(i, devices[i]));
  EXPECT_TRUE(build(tree));
  tree.push_back(leaf(64, devices[64]));
  // If leaves were read before being counted, this empty key would give the signature key error
  // instead.
  tree[0].signature_key.clear();  // never looked at
  EXPECT_EQ(build(tree).error(), rules("too many leaves"));
}

TEST_F(MemberTableTest, DoorPolicyNeedsDoorTickets) {
  policy_.door = true;
  EXPECT_TRUE(build({leaf(0, a_, {.door = true}), leaf(1, b_, {.door = true, .lock = {"x"}})}));
  // One plain ticket is enough to refuse the whole tree, even beside a door ticket.
  EXPECT_EQ(build({leaf(0, a_, {.door = true}), leaf(1, b_)}).error(), rules("door ticket mismatch"));
}

TEST_F(MemberTableTest, TicketCacheVerifiesEachTextOnce) {
  TicketCache cache;
  const std::vector<mls::Member> tree = {leaf(0, a_), leaf(1, b_)};
  auto first = member_table_build(tree, policy_, signer_.site_keys(), &cache);
  ASSERT_TRUE(first);
  // With the same cache, keys and tree, the second build must give the same table as the first.
  auto again = member_table_build(tree, policy_, signer_.site_keys(), &cache);
  EXPECT_EQ(*again, *first);
  TicketCache other;
  // A fresh cache and no site keys: a ticket that has not been verified into this cache still
  // needs a key to pass.
  EXPECT_EQ(member_table_build(tree, policy_, {}, &other).error(), auth_failed("site signature"));
}

}  // namespace
}  // namespace hv::e2e
