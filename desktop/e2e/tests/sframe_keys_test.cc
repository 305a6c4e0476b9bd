/*
 * Pins down how frame keys are derived, from a 32-byte epoch secret to the AES key and salt. The
 * secret is narrowed by class, then by leaf and stream index, then by a slot taken from the frame
 * counter, and the slot secret yields the key and salt. The tests check this chain step by step
 * against fixed bytes, then check that the one-call route reaches the same slot secret. They also
 * cover the KID layout, the nonce and how the epoch secret is fetched from an exporter.
 */
#include "desktop/e2e/src/sframe_keys.h"

#include <gtest/gtest.h>

#include <string>

#include "base/encoding.h"
#include "testing/hex.h"

namespace hv::e2e {
namespace {

using hv::testing::from_hex;

Secret32 counting_secret() {
  Secret32 s;
  for (size_t i = 0; i < 32; ++i) s.bytes[i] = uint8_t(i);
  return s;
}

template <size_t N>
std::string hex_of(const Secret<N>& s) { return hex_encode(s.span()); }
std::string hex_of(const Digest16& d) { return hex_encode(d); }

TEST(SframeKidTest, LayoutAndSlots) {
  // From the top, 0x01 is the epoch byte, 0x01 the leaf, the nibble 2 the class and 0x005 the
  // 12-bit stream index.
  EXPECT_EQ(make_kid(1, 1, 2, 5), 0x01012005u);
  // Epoch 257 is 0x101 and only its low byte is kept, so epochs 256 apart share a KID.
  EXPECT_EQ(make_kid(257, 1, 2, 5), 0x01012005u);
  const SframeKid kid = 0x01012005;
  EXPECT_EQ(kid_epoch_byte(kid), 1);
  EXPECT_EQ(kid_leaf(kid), 1);
  EXPECT_EQ(kid_class(kid), 2);
  EXPECT_EQ(kid_stream_index(kid), 5);

  // Classes 1, 2 and 8 spend 512 counters on a slot, classes 3 and 4 spend 256. The largest
  // counter, 0xFFFFFFFF, therefore gives slot 0x7FFFFF after a shift by 9 and 0xFFFFFF after a
  // shift by 8.
  const struct { uint8_t cls; uint64_t counter; uint32_t slot; } kCases[] = {
      {2, 511, 0}, {2, 512, 1}, {3, 255, 0}, {3, 256, 1},
      {1, 0xFFFFFFFF, 0x7FFFFF}, {8, 0xFFFFFFFF, 0x7FFFFF}, {4, 0xFFFFFFFF, 0xFFFFFF},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(::testing::Message() << int(c.cls) << " " << c.counter);
    EXPECT_EQ(kid_slot(make_kid(1, 1, c.cls, 0), c.counter), c.slot);
  }
}

// Known answers computed independently from the chain's definition with the
// system's labels; the DAW plug-in must produce the same bytes.
TEST(SframeKeysTest, ChainKnownAnswers) {
  const Secret32 cls = sframe_class_secret(counting_secret(), 2);
  EXPECT_EQ(hex_of(cls), "cdd82a3019be60cb3fdede5e5ec4cf55dfecb8b8db15c2f8738d694708accba2");
  const Secret32 sender = sframe_sender_secret(cls, 1, 5);
  EXPECT_EQ(hex_of(sender), "87836b9eae3cd6b948a3da3215297abdfe5236e2f7c121168aaf94dbb7fdba6d");
  const Secret16 slot = sframe_slot_secret(sender, 0);
  EXPECT_EQ(hex_of(slot), "f623505080754cd83f25cc59789ccf0e");
  Secret16 key;
  Secret<12> salt;
  sframe_key_salt(0x01012005, slot.span(), key, salt);
  EXPECT_EQ(hex_of(key), "46c744510405af6d39631c43a7ab00f7");
  EXPECT_EQ(hex_of(salt), "aff8c6867799df6d2ab317c3");
  EXPECT_EQ(hex_of(sframe_slot_commitment(slot)), "815c0d2dba17170081a61669195f7fae");
  const Bytes payload(20, 0xaa);
  EXPECT_EQ(hex_of(sframe_frame_digest(0x01012005, 300, payload)), "587808948dc28ee3c9c18468ea9d9c95");

  // This KID carries class 2, leaf 1 and index 5, and 511 is the last counter of slot 0, so the
  // result must equal the slot secret built by hand above.
  const auto fs = sframe_frame_slot_secret(counting_secret(), 0x01012005, 511);
  ASSERT_TRUE(fs);
  EXPECT_EQ(fs->slot, 0u);
  EXPECT_EQ(fs->secret, slot);
}

TEST(SframeKeysTest, FrameSlotSecretFollowsClass) {
  // Classes 6 and 0 are not valid, so they give no secret instead of one derived from a
  // meaningless class.
  EXPECT_FALSE(sframe_frame_slot_secret(counting_secret(), make_kid(1, 1, 6, 0), 0));
  EXPECT_FALSE(sframe_frame_slot_secret(counting_secret(), make_kid(1, 1, 0, 0), 0));
  // Class 4 changes slot every 256 frames, so counter 300 falls in slot 1.
  const auto c4 = sframe_frame_slot_secret(counting_secret(), make_kid(1, 1, 4, 0), 300);
  ASSERT_TRUE(c4);
  EXPECT_EQ(c4->slot, 1u);
}

TEST(SframeKeysTest, NonceXorsCounterIntoLastBytes) {
  Secret<12> salt;
  for (size_t i = 0; i < 12; ++i) salt.bytes[i] = uint8_t(0x10 + i);
  const Nonce12 n1 = sframe_nonce(salt, 1);
  for (size_t i = 0; i < 11; ++i) EXPECT_EQ(n1[i], salt.bytes[i]);
  EXPECT_EQ(n1[11], salt.bytes[11] ^ 1);
  const Nonce12 n = sframe_nonce(salt, 0x01020304);
  // The counter is XORed in big-endian order: 18 19 1a 1b with 01 02 03 04 gives 19 1b 19 1f, and
  // the first eight bytes stay as they are.
  EXPECT_EQ(hex_encode(n), "1011121314151617" "191b191f");
}

// Stands in for the group. Built with nullopt it refuses; otherwise it returns the scripted number
// of bytes whatever length was asked for, which lets a test hand back a wrong size. Each call also
// checks that the context is empty and that 32 bytes were requested.
class ScriptedExporter : public EpochExporter {
 public:
  explicit ScriptedExporter(std::optional<size_t> len) : len_(len) {}
  std::optional<SecretBytes> export_secret(std::string_view label, ByteSpan context,
                                           size_t len) override {
    label_ = std::string(label);
    EXPECT_TRUE(context.empty());
    EXPECT_EQ(len, 32u);
    if (!len_) return std::nullopt;
    return SecretBytes(Bytes(*len_, 0x42));
  }
  std::string label_;

 private:
  std::optional<size_t> len_;
};

TEST(SframeKeysTest, EpochSecretFromExporter) {
  EXPECT_EQ(room_epoch_secret(nullptr).error(), kNoGroupError);
  ScriptedExporter refusing(std::nullopt);
  EXPECT_EQ(room_epoch_secret(&refusing).error(), kRefusedError);
  ScriptedExporter short_output(31);
  // A secret of 31 bytes is reported as an error rather than padded or used short.
  EXPECT_EQ(room_epoch_secret(&short_output).error().kind, E2eErrorKind::kNoGroup);
  ScriptedExporter good(32);
  auto base = room_epoch_secret(&good);
  ASSERT_TRUE(base);
  EXPECT_EQ(base->span()[31], 0x42);
  EXPECT_EQ(good.label_.size(), 16u);
}

}  // namespace
}  // namespace hv::e2e
