/*
 * Checks the wire form of a signed manifest, and the outbox that gathers what goes into one. One
 * sample manifest and one fixed key feed the format tests, which pin the encoded bytes, take the
 * sample through signing and verifying, then break it one way at a time to see which check refuses
 * it. Broken bodies are signed again, so that they get past the signature check and reach the
 * parser. The outbox test needs no key: it notes frames and a slot, takes the contents and looks
 * at what is left.
 */
#include "desktop/e2e/manifest.h"

#include <gtest/gtest.h>

#include "base/e2e_labels.h"
#include "testing/hex.h"

namespace hv::e2e {
namespace {

using hv::testing::from_hex;

// Built once, on the first call, from a fixed seed, so signing and verifying share one key pair.
const DeviceSigningKey& device_key() {
  static const DeviceSigningKey key = [] {
    Secret32 seed;
    seed.bytes.fill(0x11);
    return e2e_signing_key_from_seed(seed);
  }();
  return key;
}

Digest16 digest_of(uint8_t b) {
  Digest16 d;
  d.fill(b);
  return d;
}

// The kids must repeat the manifest's own epoch and leaf, or verification refuses it. A kid keeps
// just the low byte of the epoch: 266 - 256 = 10, the 0a in the layout below.
StreamManifest sample() {
  StreamManifest m;
  m.session = "sess";
  m.generation.fill(0x0a);
  m.epoch = 266;
  m.sender_leaf = 4;
  m.sequence = 7;
  m.entries.push_back({make_kid(266, 4, 2, 1), 10, {digest_of(1), digest_of(2)}});
  m.commitments.push_back({make_kid(266, 4, 2, 1), 0, digest_of(9)});
  return m;
}

// Signs arbitrary body bytes the way manifest_sign does.
Bytes signed_body(Bytes body) {
  // The signature covers the context label and the body, so it is made before the insert changes
  // the body.
  const Ed25519Signature sig = device_key().sign(as_bytes(e2e_labels::kManifestContext), body);
  body.insert(body.end(), sig.begin(), sig.end());
  return body;
}

TEST(ManifestTest, KnownLayout) {
  const Bytes body = manifest_encode(sample());
  // Integers are big-endian. Counts come first: one byte for the session's length, the entries and
  // the commitments, two for an entry's digests (0002). A kid takes four bytes: 0a042001 is epoch
  // byte 0a, leaf 04, then 2 and 1 as 2001.
  const Bytes want = from_hex(
      "48564d46 01 04 73657373"               // magic, version, "sess"
      "0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a"      // generation
      "000000000000010a 00000004 0000000000000007"
      "01 0a042001 000000000000000a 0002"     // one entry of two digests
      "01010101010101010101010101010101 02020202020202020202020202020202"
      "01 0a042001 00000000 09090909090909090909090909090909");
  EXPECT_EQ(body, want);
}

TEST(ManifestTest, SignVerifyRoundTrip) {
  const Bytes bytes = manifest_sign(sample(), device_key());
  auto m = manifest_verify(bytes, device_key().public_key());
  ASSERT_TRUE(m);
  EXPECT_EQ(*m, sample());

  StreamManifest smallest;
  smallest.session = "abc";
  const Bytes small = manifest_sign(smallest, device_key());
  // The body has 44 fixed bytes (4 magic, 1 version, 1 session length, 16 generation, 8 epoch, 4
  // leaf, 8 sequence, 2 list counts) and the signature 64, which makes 108; "abc" adds 3.
  EXPECT_EQ(small.size(), 108u + 3);
  EXPECT_TRUE(manifest_verify(small, device_key().public_key()));
}

TEST(ManifestTest, RejectsBadManifests) {
  const Bytes body = manifest_encode(sample());
  Bytes valid = manifest_sign(sample(), device_key());
  Bytes flipped = valid;
  // Byte 20 lies in the generation (offsets 10 to 25), where any value parses, so just the
  // signature can refuse it.
  flipped[20] ^= 1;
  StreamManifest wide = sample();
  wide.entries[0].digests.assign(129, digest_of(3));
  StreamManifest widest_ok = sample();
  widest_ok.entries[0].digests.assign(128, digest_of(3));
  Bytes trailing = manifest_encode(sample());
  trailing.push_back(0);
  StreamManifest bad_utf8 = sample();
  bad_utf8.session = std::string(1, char(0xff));
  StreamManifest other_leaf = sample();
  other_leaf.entries[0].kid = make_kid(266, 3, 2, 1);
  StreamManifest other_epoch = sample();
  other_epoch.entries[0].kid = make_kid(9, 4, 2, 1);
  StreamManifest other_commit = sample();
  other_commit.commitments[0].kid = make_kid(266, 5, 2, 1);
  StreamManifest big_leaf = sample();
  // 260 has the low byte 4, the same leaf as in the kids, so comparing low bytes alone would let
  // it through.
  big_leaf.sender_leaf = 256 + 4;

  // 69 bytes leave 5 of body before the 64 of signature: enough for the size check, too few to
  // parse. Cutting 30 bytes removes the 25 of the commitment list and 5 of the last digest. The
  // count 0081 (129) has no digests behind it, yet the error names the entry, so the cap is
  // checked before digests are read.
  const struct { const char* name; Bytes bytes; E2eError want; } kCases[] = {
      {"68 bytes", Bytes(68, 0), malformed("manifest size")},
      {"2049 bytes", Bytes(2049, 0), malformed("manifest size")},
      {"bad signature", flipped, auth_failed("manifest signature")},
      {"69 bytes", signed_body(from_hex("48564d46 01")), malformed("manifest short")},
      {"bad magic", signed_body(from_hex("48564d47 01 00")), malformed("manifest magic")},
      {"bad version", signed_body(from_hex("48564d46 02 00")), malformed("manifest magic")},
      {"cut in entry", signed_body(Bytes(body.begin(), body.end() - 30)), malformed("manifest short")},
      {"129 digests declared", signed_body(from_hex("48564d46 01 00" "0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a"
                                                    "000000000000010a 00000004 0000000000000007"
                                                    "01 0a042001 000000000000000a 0081")),
       malformed("manifest entry")},
      {"trailing byte", signed_body(trailing), malformed("manifest trailing")},
      {"session not utf-8", signed_body(manifest_encode(bad_utf8)), malformed("sid")},
      {"entry of leaf 3", signed_body(manifest_encode(other_leaf)), rules("manifest names another sender")},
      {"entry of epoch byte 9", signed_body(manifest_encode(other_epoch)),
       rules("manifest names another sender")},
      {"commitment of leaf 5", signed_body(manifest_encode(other_commit)),
       rules("manifest names another sender")},
      {"leaf above 255", signed_body(manifest_encode(big_leaf)), rules("manifest names another sender")},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto r = manifest_verify(c.bytes, device_key().public_key());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.want);
  }
  // 128 digests alone fill 2048 bytes, so the digest cap is checked on bodies.
  EXPECT_EQ(manifest_parse_body(manifest_encode(wide)).error(), malformed("manifest entry"));
  // 128 is the last count allowed; that it passes here shows the total size limit is not applied
  // to a bare body.
  EXPECT_TRUE(manifest_parse_body(manifest_encode(widest_ok)));
}

TEST(ManifestOutboxTest, RunsAndTake) {
  ManifestOutbox box = manifest_outbox_new(3, "s", Generation{});
  const SframeKid a = make_kid(3, 1, 2, 1), b = make_kid(3, 1, 2, 2);
  for (uint64_t c : {10, 11, 12}) manifest_outbox_note_frame(box, a, c, digest_of(uint8_t(c)));
  manifest_outbox_note_frame(box, b, 0, digest_of(0));
  // A run is a first counter and the digests that follow it without a gap. 20 does not follow 12,
  // so the run of a starts over at 20 and no longer holds 10 to 12. The run of b is separate.
  manifest_outbox_note_frame(box, a, 20, digest_of(20));
  manifest_outbox_note_slot(box, {a, 0, digest_of(7)});

  OutboxContents got = manifest_outbox_take(box);
  // Checked before the lookups below, since operator[] on a map adds an empty run for a missing
  // kid.
  ASSERT_EQ(got.runs.size(), 2u);
  EXPECT_EQ(got.runs[a], (FrameRun{20, {digest_of(20)}}));
  EXPECT_EQ(got.runs[b], (FrameRun{0, {digest_of(0)}}));
  EXPECT_EQ(got.commitments.size(), 1u);
  EXPECT_TRUE(box.pending.runs.empty());
  EXPECT_TRUE(box.pending.commitments.empty());
  manifest_outbox_note_frame(box, a, 21, digest_of(21));  // a new run after the take
  EXPECT_EQ(box.pending.runs[a], (FrameRun{21, {digest_of(21)}}));
}

}  // namespace
}  // namespace hv::e2e
