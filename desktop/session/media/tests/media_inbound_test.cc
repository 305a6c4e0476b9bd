/*
 * Checks which raw messages media_inbound_read accepts and how it splits them into head, body,
 * fragment and parity. Messages are written as hex with little-endian numbers, and the helpers
 * supply a valid head so that each case can vary one thing. The two tables cover both sides of the
 * size and count limits.
 */
#include "desktop/session/media/media_inbound.h"

#include <gtest/gtest.h>

#include "base/byte_writer.h"
#include "testing/hex.h"

namespace hv::session {
namespace {

using hv::testing::from_hex;
using records::MediaKind;

// The 20-byte head: "M", version 1, kind, flags 0, peer 7, seq 1, sent_us 2.
std::string head(uint8_t kind, uint8_t version = 1) {
  char buf[80];
  snprintf(buf, sizeof buf, "4d %02x %02x 00 07000000 01000000 0200000000000000 ", version, kind);
  return buf;
}

// The filler has no structure, so it suits kinds whose body is judged by length here.
Bytes with_body(std::string hex_head, size_t body_len) {
  Bytes m = from_hex(hex_head);
  m.resize(m.size() + body_len, 0x11);
  return m;
}

TEST(MediaInboundTest, AcceptsEachKindItsReceiverTakes) {
  // The smallest fragment is 20 head bytes + 16 fragment header bytes + 1 payload byte = 37. In
  // the camera case ff01 is index 511 and 0002 is count 512, the last index that count allows.
  const struct {
    const char* name;
    Bytes message;
    MediaKind kind;
    bool fragment;
  } kCases[] = {
      {"voice, empty body", with_body(head(1), 0), MediaKind::kVoice, false},
      {"screen fragment of 37 bytes", from_hex(head(2) + "01000000 0000 0100 0001 0001 0100 01 00 aa"),
       MediaKind::kScreenVideo, true},
      {"camera fragment, last of 512", from_hex(head(4) + "01000000 ff01 0002 0001 0001 0100 01 00 aa"),
       MediaKind::kCameraVideo, true},
      {"input", with_body(head(3), 5), MediaKind::kInput, false},
      {"pointer", with_body(head(9), 5), MediaKind::kPointer, false},
      {"shared sound", with_body(head(5), 5), MediaKind::kSharedSound, false},
      {"app data of 4,096 bytes", with_body(head(10), 4096), MediaKind::kAppData, false},
      {"tiles of 65,536 bytes", with_body(head(12), 65536), MediaKind::kRefineTiles, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto in = media_inbound_read(c.message);
    ASSERT_TRUE(in);
    EXPECT_EQ(in->head, (records::MediaHeader{2, 7, 1, c.kind, 0}));
    // The body is all that follows the 20-byte head, so for video it still includes the fragment
    // header.
    EXPECT_EQ(in->body.size(), c.message.size() - 20);
    EXPECT_EQ(in->fragment.has_value(), c.fragment);
  }
}

TEST(MediaInboundTest, DropsWhatNoReceiverTakes) {
  // Several cases sit one step past an accepted one: 36 bytes leave no payload, 0102 is count 513,
  // and 4,097 and 65,537 exceed the body limits by one. The cut parity message announces a 4-byte
  // shard but carries 3. App data with peer 0 is refused.
  const struct {
    const char* name;
    Bytes message;
  } kCases[] = {
      {"19 bytes", from_hex("4d 01 01 00 07000000 01000000 02000000000000")},
      {"wrong magic", from_hex("4e" + head(1).substr(2))},
      {"version 2", from_hex(head(1, 2))},
      {"kind 0", from_hex(head(0))},
      {"kind 14", from_hex(head(14))},
      {"feedback", with_body(head(6), 26)},
      {"program audio", with_body(head(7), 26)},
      {"kind 8", with_body(head(8), 26)},
      {"kind 11", with_body(head(11), 26)},
      {"fragment of 36 bytes", from_hex(head(2) + "01000000 0000 0100 0001 0001 0100 01 00")},
      {"index equal to count", from_hex(head(2) + "01000000 0100 0100 0001 0001 0100 01 00 aa")},
      {"count 513", from_hex(head(4) + "01000000 0000 0102 0001 0001 0100 01 00 aa")},
      {"parity with a shard cut short", from_hex(head(13) + "01000000 0000 0100 0001 0001 0100 01 00 0101 0100 0400 0000 0400 aabbcc")},
      {"app data of 4,097 bytes", with_body(head(10), 4097)},
      {"app data without a sender", from_hex("4d 01 0a 00 00000000 01000000 0200000000000000 aa")},
      {"tiles of 65,537 bytes", with_body(head(12), 65537)},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(media_inbound_read(c.message));
  }
}

TEST(MediaInboundTest, ReadsAValidParityMessage) {
  // One data fragment of 3 bytes: shard size 4, fragment size 0, last size 3.
  const Bytes m = from_hex(head(13) + "05000000 0000 0100 0001 0001 0100 01 00 0101 0100 0400 0000 0300 aabbccdd");
  const auto in = media_inbound_read(m);
  ASSERT_TRUE(in && in->parity);
  EXPECT_EQ(in->parity->video.frame_id, 5u);
  // The fields follow the order of the message: 0100 is 1 data fragment, 0400 is shard size 4,
  // 0000 is fragment size 0 and 0300 is last size 3.
  EXPECT_EQ(in->parity->params, (fec::ParityParams{1, 4, 0, 3}));
  EXPECT_EQ(Bytes(in->parity->shard.begin(), in->parity->shard.end()), from_hex("aabbccdd"));
}
}  // namespace
}  // namespace hv::session
