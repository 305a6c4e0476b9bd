/*
 * Feeds JSON text through the real parser into the report reader and checks what survives. The
 * cases mix good and bad entries in one message, so they show that a bad entry costs only itself,
 * and they pin the edges of the number ranges and of the element cap.
 */
#include "desktop/e2e/watch/frame_report.h"

#include <gtest/gtest.h>

namespace hv::e2e {
namespace {

// Mixed case on purpose: both cases of hex digit have to decode.
constexpr const char* kTag = "00112233445566778899AABBccddeeff";

FrameReport read(const std::string& text) { return frame_report_read(*json_read(text)); }

TEST(FrameReportTest, CountsOnlyWellFormedEntries) {
  const std::string t = kTag;
  const FrameReport r = read(R"({"t":"rx","f":[)"
                             R"([4096,7,")" + t + R"("],)"
                             R"([4294967296,1,")" + t + R"("],)"  // kid not below 2^32
                             R"([1,-1,")" + t + R"("],)"          // negative counter
                             R"([1,1.5,")" + t + R"("],)"         // fractional counter
                             R"([1,1,")" + t.substr(0, 30) + R"("],)"  // 30 digits
                             R"([1,1,")" + t.substr(0, 31) + R"(g"],)"  // not hex
                             R"([1,1],"x",)"
                             R"([4294967295,18446744073709551615,")" + t + R"("]]})");
  EXPECT_EQ(r.type, FrameReport::Type::kReceived);
  // Only the first and last elements are well formed; the last holds the largest kid and counter
  // allowed.
  ASSERT_EQ(r.entries.size(), 2u);
  EXPECT_EQ(r.entries[0].kid, 4096u);
  EXPECT_EQ(r.entries[0].ctr, 7u);
  // Byte 10 comes from digits 20 and 21, the upper-case "AA".
  EXPECT_EQ(r.entries[0].tag[10], 0xAA);
  EXPECT_EQ(r.entries[1].kid, 0xFFFFFFFFu);
  EXPECT_EQ(r.entries[1].ctr, UINT64_MAX);
}

TEST(FrameReportTest, LooksAtTheFirst256ElementsOnly) {
  std::string f;
  for (int i = 0; i < 300; ++i) f += std::string(i ? "," : "") + "[" + std::to_string(i) + R"(,0,")" + kTag + "\"]";
  const FrameReport r = read(R"({"t":"tx","f":[)" + f + "]}");
  EXPECT_EQ(r.type, FrameReport::Type::kSent);
  ASSERT_EQ(r.entries.size(), 256u);
  // Each kid equals its index, so 255 at the end shows that the first 256 were kept and not some
  // other 256.
  EXPECT_EQ(r.entries.back().kid, 255u);
}

TEST(FrameReportTest, TypesAndShapes) {
  EXPECT_EQ(read(R"({"t":"ping"})").type, FrameReport::Type::kOther);
  EXPECT_EQ(read(R"({"t":"rx","f":{}})").entries.size(), 0u);
  // An object inside an array is not looked into, so the type stays kOther.
  EXPECT_EQ(read(R"([{"t":"rx"}])").type, FrameReport::Type::kOther);
}

}  // namespace
}  // namespace hv::e2e
