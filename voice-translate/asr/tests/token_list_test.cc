/*
 * Pins how token list bytes become texts whose position is their id, which texts count as boundary
 * tokens, and how word marks and ties for the largest value are resolved.
 */
#include "voice-translate/asr/token_list.h"

#include <gtest/gtest.h>

namespace hv::vt {
namespace {

TEST(TokenListTest, TextIsEverythingBeforeTheLastSpace) {
  // The empty line and " 5" both give an empty text; skipping them would shift the ids of the
  // tokens after them.
  const auto texts = parse_token_list("hello 0\na b 1\nbare\n\n 5\nlast 6");
  const std::vector<std::string> want = {"hello", "a b", "bare", "", "", "last"};
  EXPECT_EQ(texts, want);
  EXPECT_TRUE(parse_token_list("").empty());
  EXPECT_EQ(parse_token_list("x 0\n").size(), 1u);  // the final line feed opens no token
}

TEST(TokenListTest, BoundaryTokensAreExactMatches) {
  // ",x" and the marked "hi" only begin like boundary tokens, so ids 2 and 5 are left out.
  const std::vector<std::string> texts = {"\xE2\x96\x81", ".", ",x", "!", "?", "\xE2\x96\x81hi", ","};
  EXPECT_EQ(boundary_token_ids(texts), (std::vector<int32_t>{0, 1, 3, 4, 6}));
}

TEST(TokenListTest, MissingFileIsNoList) { EXPECT_FALSE(read_token_list("/nonexistent/tokens.txt")); }

}  // namespace
}  // namespace hv::vt

namespace hv::vt {
namespace {

TEST(TokenListTest, WordMarksBecomeSpaces) {
  const std::string marks = "\xE2\x96\x81hello\xE2\x96\x81\xE2\x96\x81world\xE2\x96\x81";
  EXPECT_EQ(word_marks_to_spaces(marks, false), "hello  world");  // offline keeps every mark
  EXPECT_EQ(word_marks_to_spaces(marks, true), "hello world");
  EXPECT_EQ(word_marks_to_spaces("\xE2\x96\x81", true), "");
}

TEST(TokenListTest, ArgMaxTakesLowestOfEquals) {
  const float v[] = {1, 3, 3, 2};
  EXPECT_EQ(arg_max(v), 1u);
  // An empty input also gives 0, so the result alone does not show that a value was found.
  EXPECT_EQ(arg_max({}), 0u);
}

}  // namespace
}  // namespace hv::vt
