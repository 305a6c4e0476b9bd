/*
 * Checks the two steps that put user data into an H.264 access unit. First sei_user_data_build
 * makes a complete SEI unit with start code, id, payload and closing byte; then sei_insert places
 * such a unit in front of the first slice. The insertion test passes in a short unit of its own,
 * so it does not depend on the builder.
 */
#include "desktop/session/media/sei.h"

#include <gtest/gtest.h>

#include "testing/hex.h"

namespace hv::session {
namespace {

using hv::testing::from_hex;

const SeiId kId = sei_id("halvern-clk2pic1");
const char* const kIdHex = "68616c7665726e2d636c6b3270696331";

TEST(SeiTest, UserDataUnitIsEscapedAndTerminated) {
  // Payload 00 00 01 needs an emulation prevention byte before the 01.
  const Bytes unit = sei_user_data_build(kId, from_hex("00 00 01"));
  EXPECT_EQ(unit, from_hex(std::string("00000001 06 05 13") + kIdHex + "00 00 03 01 80"));
}

TEST(SeiTest, SizeIsCodedInSteps) {
  struct Case {
    size_t payload_len;
    Bytes size_bytes;
  };
  // A size is written as one FF for each full 255 and then the rest, even if that is 0: 239 + 16 =
  // 255 gives FF 00, and 494 + 16 = 510 gives FF FF 00.
  for (const Case& c : {Case{238, {0xFE}}, Case{239, {0xFF, 0x00}}, Case{240, {0xFF, 0x01}},
                        Case{494, {0xFF, 0xFF, 0x00}}}) {
    const Bytes unit = sei_user_data_build(kId, Bytes(c.payload_len, 0x11));
    SCOPED_TRACE(c.payload_len);
    ASSERT_GT(unit.size(), 6 + c.size_bytes.size());
    EXPECT_EQ(Bytes(unit.begin() + 6, unit.begin() + 6 + static_cast<ptrdiff_t>(c.size_bytes.size())), c.size_bytes);
    // The payload of 0x11 bytes has no zeros, so no escape bytes add to the length.
    EXPECT_EQ(unit.size(), 4 + 1 + 1 + c.size_bytes.size() + 16 + c.payload_len + 1);
    EXPECT_EQ(unit.back(), 0x80);
  }
}

TEST(SeiTest, InsertGoesInFrontOfFirstSlice) {
  const Bytes sei = from_hex("00000001 06 aa 80");
  struct Case {
    const char* name;
    const char* access_unit;
    const char* want;
  };
  // Without a slice the unit goes at the end. Start codes already there keep their length of three
  // or four bytes.
  const Case cases[] = {
      {"sps pps idr, 4-byte codes", "00000001 67 11 00000001 68 22 00000001 65 33",
       "00000001 67 11 00000001 68 22 00000001 06 aa 80 00000001 65 33"},
      {"3-byte code before a non-key slice", "00000001 09 f0 000001 41 33 000001 41 44",
       "00000001 09 f0 00000001 06 aa 80 000001 41 33 000001 41 44"},
      {"slice first", "00000001 65 33", "00000001 06 aa 80 00000001 65 33"},
      {"no slice", "00000001 67 11", "00000001 67 11 00000001 06 aa 80"},
      {"empty", "", "00000001 06 aa 80"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(sei_insert(from_hex(c.access_unit), sei), from_hex(c.want));
  }
}

}  // namespace
}  // namespace hv::session
