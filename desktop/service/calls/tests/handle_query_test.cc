/*
 * Checks the text steps behind a name search: filtering the typed characters, trimming them to a
 * limit and percent-encoding the result for a query.
 */
#include "desktop/service/calls/src/handle_query.h"

#include <gtest/gtest.h>

namespace hv::service {
namespace {

TEST(HandleQueryTest, FilterKeepsNameCharactersUpToTheLimit) {
  // Letters and digits of other scripts are kept, but symbols such as the euro sign are not. The
  // limit counts characters, so 3 Cyrillic letters take 6 bytes.
  const struct { std::string in; size_t limit; std::string want; } kCases[] = {
      {std::string(50, 'a'), 40, std::string(40, 'a')},
      {"!!!!!" + std::string(40, 'b'), 40, std::string(40, 'b')},  // dropped characters don't count
      {"ann lee", 40, "ann lee"},
      {"a~b+c@d", 40, "abcd"},
      {"\xd0\x90\xd0\xbd\xd0\xbd\xd0\xb0", 3, "\xd0\x90\xd0\xbd\xd0\xbd"},  // Cyrillic, counted in characters
      {"x_y-z.1\xd9\xa3", 40, "x_y-z.1\xd9\xa3"},                               // an Arabic-Indic digit
      {"\x01\xe2\x82\xac!", 40, ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(handle_query_filter(c.in, c.limit), c.want);
  }
}

TEST(HandleQueryTest, PercentEncodesEveryOtherByte) {
  EXPECT_EQ(query_percent_encode("ann lee"), "ann%20lee");
  EXPECT_EQ(query_percent_encode("A-z.0_~"), "A-z.0_%7E");
  EXPECT_EQ(query_percent_encode("\xd0\x90\xd0\xbd"), "%D0%90%D0%BD");
  EXPECT_EQ(member_search_text("  @@ann lee ", 40), "ann lee");
  EXPECT_EQ(member_search_text("  @@ ", 40), "");
  // Leading at signs are skipped, and one in the middle is dropped too.
  EXPECT_EQ(member_search_text("@a@b", 40), "ab");
}

}  // namespace
}  // namespace hv::service
