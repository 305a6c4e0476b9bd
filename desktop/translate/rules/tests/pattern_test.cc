/*
 * Checks the regular expression wrapper that the text rules are built on: Unicode classes and case
 * folding, replacement with group references, searching, and error reports. Subjects are UTF-8 and
 * spans are byte offsets, half open. Patterns known to be valid go through must(), while the error
 * test calls Pattern::compile directly to look at the message.
 */
#include "desktop/translate/rules/src/pattern.h"

#include <gtest/gtest.h>

namespace hv::translate {
namespace {

// For patterns that are expected to compile. EXPECT_TRUE does not stop the function, so text that
// may fail must not be passed here.
Pattern must(std::string_view text) {
  auto p = Pattern::compile(text);
  EXPECT_TRUE(p) << p.error();
  return std::move(*p);
}

TEST(PatternTest, ClassesAndCaseFollowUnicode) {
  // Classes work on characters, not bytes: the Arabic-Indic digit takes two bytes in UTF-8 but
  // satisfies a single \d between anchors, and \x{a0} names a code point.
  const struct { const char* pattern; const char* subject; bool want; } kCases[] = {
      {R"(^\w+$)", "бочка", true},              // Cyrillic letters are word characters
      {R"(\bбочк\w*)", "громкая бочка", true},   // word boundary before a Cyrillic word
      {R"(\bочк)", "бочка", false},             // no boundary inside one
      {R"((?i)бочка)", "БОЧКА", true},           // case folds beyond ASCII
      {R"(бочка)", "Бочка", false},             // and only with (?i)
      {R"((?i)ёж)", "ЁЖ", true},
      {R"(^\d$)", "٣", true},                   // Arabic-Indic digit
      {R"(a\sb)", "a\u00a0b", true},            // no-break space is white space
      {R"(a[ \x{a0}]b)", "a\u00a0b", true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.pattern) + " on " + c.subject);
    EXPECT_EQ(must(c.pattern).matches(c.subject), c.want);
  }
}

TEST(PatternTest, ReplacesEveryMatchWithExpandedReferences) {
  // `$$` yields one dollar sign. `x*` on "ab" matches the empty string at offsets 0, 1 and 2, and
  // the search must step on a character after each, or it would never end. In the last row
  // "куплите" captures "е" and becomes "куплете", while "куплет" has no ending and gets an empty
  // group.
  const struct { const char* pattern; const char* replacement; const char* subject; const char* want; } kCases[] = {
      {R"(\b(the|a) drop\b)", "${1} peak", "the drop and a drop", "the peak and a peak"},
      {R"((\w+)@(\w+))", "$2 at $1", "me@host", "host at me"},
      {R"(x)", "$$", "axbx", "a$b$"},
      {R"(a(b)?c)", "[${1}]", "ac abc", "[] [b]"},     // a group that took no part is empty
      {R"(a)", "[${7}]", "ba", "b[]"},                 // as is one that does not exist
      {R"((?<n>o+))", "<$n>", "foo", "f<oo>"},
      {R"(x*)", "-", "ab", "-a-b-"},                   // empty matches between characters
      {R"(q)", "z", "abc", "abc"},
      {R"(\bкупл[еи]т([еуа]|ом)?\b)", "куплет${1}", "в куплите и куплет", "в куплете и куплет"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.pattern);
    EXPECT_EQ(must(c.pattern).replace_all(c.subject, c.replacement), c.want);
  }
  EXPECT_EQ(must("o").replace_first("foo", "0"), "f0o");
}

TEST(PatternTest, GrowsTheOutputForLongReplacements) {
  // The result is four times as long as the subject, 2000 bytes from 500, so output space sized by
  // the input is not enough.
  const std::string subject(500, 'a');
  EXPECT_EQ(must("a").replace_all(subject, "bbbb"), std::string(2000, 'b'));
}

TEST(PatternTest, FindsMatchesAndGroupsLeftToRight) {
  const Pattern p = must(R"((\d+)(k)?)");
  const auto all = p.find_all_captures("3k and 45");
  // ASSERT stops the test here, because the lines below index both elements.
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].whole, (MatchSpan{0, 2}));
  // Group numbering starts at 0 without the whole match, so groups[1] is `(k)?`. It is set for
  // "3k" and empty for "45".
  EXPECT_EQ(all[0].groups[1], (MatchSpan{1, 2}));
  EXPECT_EQ(all[1].whole, (MatchSpan{7, 9}));
  EXPECT_FALSE(all[1].groups[1]);
  // Each Cyrillic letter is two bytes, so the second letter spans 2 to 4.
  EXPECT_EQ(must("б").find_all("абаб"), (std::vector<MatchSpan>{{2, 4}, {6, 8}}));
  // The match must begin at offset 0: "the" alone fails because a space stands before it.
  EXPECT_TRUE(must("^(?: the)").matches_at_start(" the track"));
  EXPECT_FALSE(must("the").matches_at_start(" the track"));
}

TEST(PatternTest, InvalidUtf8HasNoMatches) {
  const Pattern p = must("a");
  // The literal is split because a hex escape takes in every hex digit after it, and the second
  // "a" is one.
  const std::string bad = "a\xff" "a";
  EXPECT_FALSE(p.matches(bad));
  EXPECT_TRUE(p.find_all(bad).empty());
  // The subject comes back untouched; even the valid "a" before the bad byte is not replaced.
  EXPECT_EQ(p.replace_all(bad, "b"), bad);
}

TEST(PatternTest, ReportsCompileErrorsAndBadReplacements) {
  auto p = Pattern::compile("(unclosed");
  ASSERT_FALSE(p);
  EXPECT_NE(p.error().find("pattern `(unclosed`"), std::string::npos) << p.error();

  // Only the syntax is judged, since no pattern is passed in. A reference to a group that does not
  // exist gets through and expands to nothing, as the `${7}` row above shows.
  const struct { const char* text; bool ok; } kCases[] = {
      {"plain", true}, {"${1} peak", true}, {"$1$2", true}, {"$$", true}, {"$name", true},
      {"cost $", false}, {"${1", false}, {"$-", false}, {"${}", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(check_replacement(c.text).ok(), c.ok);
  }
}

}  // namespace
}  // namespace hv::translate
