/*
 * Checks the table that ties each error kind to a name and perhaps a fixed text, and the failure
 * type built on it. The first test walks the table and looks each row up in both directions, so
 * new rows are covered without a change here. The second checks when a text alone is enough to
 * give a failure its kind.
 */
#include "base/failure_text.h"

#include <gtest/gtest.h>

#include <set>

namespace hv {
namespace {

TEST(FailureTextTest, EachKindHasOneNameAndAtMostOneText) {
  std::set<std::string_view> names, texts;
  for (const ErrorKindRow& row : error_kind_table()) {
    SCOPED_TRACE(row.name);
    // kNone stands for no known kind and must have no row.
    EXPECT_NE(row.kind, ErrorKind::kNone);
    // Names travel in a header and are keys of a page's table: lower snake case.
    ASSERT_FALSE(row.name.empty());
    for (char c : row.name) EXPECT_TRUE((c >= 'a' && c <= 'z') || c == '_') << c;
    // insert reports false for a name seen before, which would make two kinds share it.
    EXPECT_TRUE(names.insert(row.name).second);
    EXPECT_EQ(error_kind_name(row.kind), row.name);
    EXPECT_EQ(error_kind_text(row.kind), row.text);
    // A kind may go without a fixed text; empty ones must skip the uniqueness and reverse lookups
    // below.
    if (row.text.empty()) continue;
    EXPECT_TRUE(texts.insert(row.text).second);
    EXPECT_EQ(error_kind_of_text(row.text), row.kind);
    EXPECT_EQ(FailureText::of(row.kind), std::string(row.text));
    EXPECT_EQ(FailureText::of(row.kind).kind, row.kind);
  }
  EXPECT_EQ(error_kind_name(ErrorKind::kNone), "");
}

// Matching is exact: a trailing space, another letter case or a longer sentence that starts with a
// fixed text all leave kNone.
TEST(FailureTextTest, ATextTakesAKindOnlyByTheWholeFixedText) {
  const struct {
    const char* text;
    ErrorKind want;
  } kCases[] = {
      {"signed_out", ErrorKind::kSignedOut},
      {"not in a session", ErrorKind::kNoSession},
      {"That invite is no longer there.", ErrorKind::kNoInvite},
      {"This session has ended.", ErrorKind::kSessionEnded},
      {"signed_out ", ErrorKind::kNone},
      {"Signed_out", ErrorKind::kNone},
      {"not in a session any more", ErrorKind::kNone},
      {"network: timed out", ErrorKind::kNone},  // a varying text names its kind where it is made
      {"", ErrorKind::kNone},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    // Both ways of building from text, std::string and C string, must find the same kind.
    EXPECT_EQ(FailureText(std::string(c.text)).kind, c.want);
    EXPECT_EQ(FailureText(c.text).kind, c.want);
  }
  const FailureText made("Uploading is not answering - please try again", ErrorKind::kNotAnswering);
  EXPECT_EQ(made, "Uploading is not answering - please try again");
  EXPECT_EQ(made.kind, ErrorKind::kNotAnswering);
  // Given a kind, the text is not looked at.
  EXPECT_EQ(FailureText("signed_out", ErrorKind::kNone).kind, ErrorKind::kNone);
}

}  // namespace
}  // namespace hv
