/*
 * Checks the 20-byte media header in both directions against fixed bytes, and that the parser
 * refuses malformed ones.
 */
#include "desktop/records/media_header.h"

#include <gtest/gtest.h>

#include "testing/hex.h"

namespace hv::records {
namespace {

using hv::testing::from_hex;

TEST(MediaHeaderTest, KnownBytes) {
  // magic, version, kind 2, flags 1, peer 7, seq 0x01020304, sent_us 2^32 + 5
  const Bytes want = from_hex("4d 01 02 01 07000000 04030201 0500000001000000");
  // The struct starts with sent_us, but on the wire it comes last; numbers are little-endian.
  const MediaHeader h{0x1'0000'0005ull, 7, 0x01020304, MediaKind::kScreenVideo, kFlagKeyframe};
  Bytes out;
  media_header_write(h, out);
  EXPECT_EQ(out, want);
  auto parsed = media_header_parse(want);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(*parsed, h);
}

TEST(MediaHeaderTest, RefusesMalformed) {
  // Apart from the short first row, the headers have full length and one wrong byte, so the
  // refusal can be tied to that byte. Kind 14 is just above kind 13, which parity messages use.
  const struct { const char* name; const char* hex; } kCases[] = {
      {"19 bytes", "4d 01 01 00 00000000 00000000 00000000000000"},
      {"wrong magic", "4e 01 01 00 00000000 00000000 0000000000000000"},
      {"version 2", "4d 02 01 00 00000000 00000000 0000000000000000"},
      {"kind 0", "4d 01 00 00 00000000 00000000 0000000000000000"},
      {"kind 14", "4d 01 0e 00 00000000 00000000 0000000000000000"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(media_header_parse(from_hex(c.hex)));
  }
}

}  // namespace
}  // namespace hv::records
