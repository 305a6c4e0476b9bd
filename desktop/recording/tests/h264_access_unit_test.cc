/*
 * Compares the Annex B helpers with bytes written out by hand: splitting an access unit at its
 * start codes, rewriting it with four-byte length prefixes, and building the AVC configuration
 * record from its SPS and PPS. The cases share no state and can run in any order.
 */
#include "desktop/recording/src/h264_access_unit.h"

#include <gtest/gtest.h>

#include "testing/hex.h"

namespace hv::recording {
namespace {

using hv::testing::from_hex;

std::vector<Bytes> units_of(const Bytes& in) {
  std::vector<Bytes> out;
  for (auto u : split_nal_units(in)) out.emplace_back(u.begin(), u.end());
  return out;
}

TEST(H264AccessUnitTest, ConvertsParameterSetsAndPicture) {
  const Bytes au = from_hex("00 00 00 01 67 42 C0 1F 8C 00 00 00 01 68 CE 3C 80 00 00 01 65 88");
  EXPECT_EQ(units_of(au), (std::vector<Bytes>{from_hex("67 42 C0 1F 8C"), from_hex("68 CE 3C 80"),
                                              from_hex("65 88")}));
  // After the version byte the record repeats the SPS bytes 42 C0 1F, then gives each set behind a
  // count and a 16-bit length: E1 and 00 05 for the SPS, 01 and 00 04 for the PPS.
  EXPECT_EQ(avc_config_from_access_unit(au),
            from_hex("01 42 C0 1F FF E1 00 05 67 42 C0 1F 8C 01 00 04 68 CE 3C 80"));
  EXPECT_EQ(annexb_to_length_prefixed(au),
            from_hex("00 00 00 05 67 42 C0 1F 8C 00 00 00 04 68 CE 3C 80 00 00 00 02 65 88"));
}

// In the first case four zeros and 01 follow 9A: the last two zeros belong to the start code and
// the other two are dropped. The closing 00 00 stays, as no start code comes after it.
TEST(H264AccessUnitTest, SplitsEdgeCases) {
  const struct {
    const char* name;
    const char* in;
    std::vector<const char*> units;
  } kCases[] = {
      {"zeros before a start code are trimmed, the last unit keeps its own",
       "00 00 01 41 9A 00 00 00 00 01 41 9B 00 00", {"41 9A", "41 9B 00 00"}},
      {"empty unit between start codes", "00 00 01 00 00 01 41 9A", {"41 9A"}},
      {"bytes before the first start code", "AA BB 00 00 01 65 88", {"65 88"}},
      {"start code at the very end", "00 00 01 65 00 00 01", {"65"}},
      {"no start code", "65 88 84 00 00", {}},
      {"empty input", "", {}},
      {"three-byte start codes", "00 00 01 09 F0 00 00 01 41", {"09 F0", "41"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<Bytes> want;
    for (const char* u : c.units) want.push_back(from_hex(u));
    EXPECT_EQ(units_of(from_hex(c.in)), want);
  }
}

TEST(H264AccessUnitTest, DropsDelimiterKeepsOtherUnits) {
  const Bytes au = from_hex("00 00 00 01 09 F0 00 00 00 01 06 05 00 00 01 41 9A");
  // The split itself returns a delimiter as a unit; it is this conversion that leaves out type 9.
  EXPECT_EQ(annexb_to_length_prefixed(au), from_hex("00 00 00 02 06 05 00 00 00 02 41 9A"));
  EXPECT_TRUE(annexb_to_length_prefixed(from_hex("41 9A 00")).empty());
}

// An SPS needs at least four bytes, because the record copies its second to fourth; 67 42 C0 is
// one short.
TEST(H264AccessUnitTest, ConfigNeedsUsableParameterSets) {
  const struct {
    const char* name;
    const char* in;
    const char* want;  // nullptr: no record
  } kCases[] = {
      {"3-byte SPS alone", "00 00 01 67 42 C0", nullptr},
      {"short SPS passed over for a later one", "00 00 01 67 42 C0 00 00 01 67 4D 00 28 AA 00 00 01 68 CE",
       "01 4D 00 28 FF E1 00 05 67 4D 00 28 AA 01 00 02 68 CE"},
      {"no PPS", "00 00 01 67 42 C0 1F 8C 00 00 01 65 88", nullptr},
      {"PPS before SPS", "00 00 01 68 CE 00 00 01 67 42 C0 1F",
       "01 42 C0 1F FF E1 00 04 67 42 C0 1F 01 00 02 68 CE"},
      {"NAL header bits above the type are ignored", "00 00 01 27 42 C0 1F 00 00 01 28 CE",
       "01 42 C0 1F FF E1 00 04 27 42 C0 1F 01 00 02 28 CE"},
      {"no start codes", "67 42 C0 1F 68 CE", nullptr},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto got = avc_config_from_access_unit(from_hex(c.in));
    if (c.want) {
      EXPECT_EQ(got, from_hex(c.want));
    } else {
      EXPECT_FALSE(got);
    }
  }
}

TEST(H264AccessUnitTest, RefusesParameterSetLongerThan16Bits) {
  Bytes au = from_hex("00 00 01 67 42 C0 1F");
  // Three bytes of start code and four of SPS are there already, so 65532 more make the SPS one
  // byte too long for a 16-bit length.
  au.resize(au.size() + 65536 - 4, 0x11);  // SPS of 65536 bytes
  const Bytes pps = from_hex("00 00 01 68 CE");
  au.insert(au.end(), pps.begin(), pps.end());
  EXPECT_FALSE(avc_config_from_access_unit(au));
  au.erase(au.begin() + 8);  // 65535 bytes fit
  EXPECT_TRUE(avc_config_from_access_unit(au));
}

}  // namespace
}  // namespace hv::recording
