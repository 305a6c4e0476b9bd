/*
 * Checks strict UTF-8 validation, and cutting and counting by whole characters.
 */
#include "base/utf8.h"

#include <gtest/gtest.h>

namespace hv {
namespace {

TEST(Utf8Test, ValidatesStrictly) {
  EXPECT_TRUE(utf8_valid("h\xc3\xa9llo \xe2\x82\xac \xf0\x9f\x8e\xb5"));
  // In order: cut short, overlong, surrogate, above U+10FFFF, lone continuation byte, cut short.
  for (const char* bad : {"\xc3", "\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\x80", "\xe2\x82"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(utf8_valid(bad));
  }
}

TEST(Utf8Test, CutsOnCharacterBoundaries) {
  const std::string s = "a\xc3\xa9\xe2\x82\xac";  // a é €
  EXPECT_EQ(utf8_truncate_chars(s, 2), "a\xc3\xa9");
  EXPECT_EQ(utf8_truncate_chars(s, 10), s);
  // Two bytes would split the é, so only "a" remains.
  EXPECT_EQ(utf8_truncate_bytes(s, 2), "a");
  EXPECT_EQ(utf8_truncate_bytes(s, 3), "a\xc3\xa9");
  EXPECT_EQ(utf8_length(s), 3u);
}

}  // namespace
}  // namespace hv
