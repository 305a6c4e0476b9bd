/*
 * Checks which texts version_parse accepts and refuses, that parsed versions compare as numbers,
 * and that version_text restores the text.
 */
#include "desktop/update/version.h"

#include <gtest/gtest.h>

namespace hv::update {
namespace {

TEST(VersionTest, ParsesValidTexts) {
  const struct { const char* text; Version want; } kCases[] = {
      {"1.2.3", {1, 2, 3}},
      {" \t1.2.3\n", {1, 2, 3}},
      {"\xc2\xa0" "1.2.3\xe3\x80\x80", {1, 2, 3}},  // no-break space, ideographic space
      {"0.0.0", {0, 0, 0}},
      {"999999.999999.999999", {999999, 999999, 999999}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    auto v = version_parse(c.text);
    ASSERT_TRUE(v);
    EXPECT_EQ(*v, c.want);
  }
}

TEST(VersionTest, RefusesInvalidTexts) {
  // "1.2.1234567" has seven digits in a part, one over the limit; "1. 2.3" has its space inside,
  // where it isn't ignored.
  for (const char* bad : {"", "1.2", "1.2.3.4", "1.2.3.", "1..3", "01.2.3", "1.2.+3", "1.2.1234567", "1. 2.3",
                          "1.2.3a", "-1.2.3", "1.2.3 .4"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(version_parse(bad));
  }
}

TEST(VersionTest, OrdersPartByPart) {
  // As text "1.10.0" would sort below "1.9.9"; as numbers, 10 beats 9.
  EXPECT_GT(*version_parse("1.10.0"), *version_parse("1.9.9"));
  EXPECT_GT(*version_parse("2.0.0"), *version_parse("1.999999.999999"));
  EXPECT_EQ(version_text(*version_parse("10.0.7")), "10.0.7");
}

}  // namespace
}  // namespace hv::update
