// The video channel's messages against their layout, byte by byte.
#include "desktop/ui/src/video_channel_message.h"

#include <gtest/gtest.h>

#include "base/encoding.h"
#include "testing/hex.h"

namespace hv::ui {
namespace {

using hv::testing::from_hex;

// Builds screen, camera and tiles messages and compares them with bytes written out by hand, then
// tries the longest damage map that fits and one a byte longer. Numbers wider than a byte are
// written low byte first, so the width 1920, 0x0780, appears as 80 07.
TEST(VideoChannelMessageTest, WritesTheDocumentedBytes) {
  const Bytes au = from_hex("00 00 00 01 65 88");
  const Bytes damage = from_hex("01 01 0700 0300 0200 3f");  // v1, reset, gen 7, 3 x 2 tiles, all changed
  const struct {
    const char* name;
    Bytes got;
    // In the crop case, 0900 is the length of the nine-byte damage map. The frame id and the six
    // crop numbers follow, then the map itself and last the picture.
    const char* want;
  } kCases[] = {
      {"h264 picture, no crop, no damage map",
       screen_message({.key = true, .width = 1920, .height = 1080, .frame_id = 0x01020304}, {}, au),
       "01 01 8007 3804 0000 04030201 0000 0000 0000 0000 0000 0000 000000016588"},
      {"rgba picture with crop and damage map",
       screen_message({.type = VideoMessageType::kRgbaPicture, .key = false, .width = 2, .height = 1,
                       .frame_id = 0xFFFFFFFF, .crop = {10, 20, 300, 400, 1920, 1080}},
                      damage, from_hex("ff000080 00ff00ff")),
       "02 00 0200 0100 0900 ffffffff 0a00 1400 2c01 9001 8007 3804 01010700030002003f ff000080 00ff00ff"},
      {"camera picture", camera_message(0xA1B2C3D4, true, 640, 360, au),
       "03 01 8002 6801 0000 d4c3b2a1 000000016588"},
      {"camera delta picture", camera_message(7, false, 1, 1, {}), "03 00 0100 0100 0000 07000000"},
      {"tiles", tiles_message(from_hex("01 00 0500")), "04 00000000000000 01000500"},
      {"empty tiles payload", tiles_message({}), "04 00000000000000"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Both sides pass through the same hex form, so the blanks in the expected text do not count
    // and a failure prints readable bytes.
    EXPECT_EQ(hex_encode(c.got), hex_encode(from_hex(c.want)));
  }
}

TEST(VideoChannelMessageTest, LeavesOutADamageMapTooLongForItsLength) {
  // The map's length has two bytes, so 65535 is the most it can hold and 65536 would wrap to 0.
  // The longer map is left out with length 0, and the picture is still sent.
  const Bytes huge(65536, 0xAA);
  const Bytes max(65535, 0xBB);
  const Bytes au = from_hex("00 00 01 41");
  const Bytes dropped = screen_message({}, huge, au);
  ASSERT_EQ(dropped.size(), kScreenHeadLen + au.size());
  EXPECT_EQ(dropped[6], 0);
  EXPECT_EQ(dropped[7], 0);
  const Bytes kept = screen_message({}, max, au);
  ASSERT_EQ(kept.size(), kScreenHeadLen + max.size() + au.size());
  // Bytes 6 and 7 hold the length, and 65535 fills both with FF.
  EXPECT_EQ(kept[6], 0xFF);
  EXPECT_EQ(kept[7], 0xFF);
}

}  // namespace
}  // namespace hv::ui
