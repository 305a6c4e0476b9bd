/*
 * Checks how numbers are read from English and Russian text and compared between a source and its
 * translation, and how contacts are removed that the source does not have. numbers_normalise turns
 * a text into a sorted list of values plus flags for money, percent and clock time, and
 * numbers_agree compares two texts by those facts. The word and digit readers are also tested on
 * their own.
 */
#include "desktop/translate/rules/numbers.h"

#include <gtest/gtest.h>

namespace hv::translate {
namespace {

using Numbers = std::vector<double>;

TEST(NumbersTest, ReadsNumbersInEveryForm) {
  // Number words combine only from large to small: "twenty five" is 20 + 5, but "five twenty"
  // stays two values. A scale word multiplies what stands before it, so "две тысячи двадцать пять"
  // is 2 * 1000 + 25. A comma before three digits groups thousands ("1,500"), while "1,5" is a
  // decimal. Minutes of zero are dropped, so "10:00" gives just 10. The list is sorted, hence {3,
  // 12} for "12 and 3".
  const struct { const char* text; Numbers want; } kCases[] = {
      {"fifty-fifty", {50, 50}},
      {"50/50", {50, 50}},
      {"50 на 50", {50, 50}},
      {"пополам", {50, 50}},
      {"split it half and half", {50, 50}},
      {"two and a half", {2.5}},
      {"два с половиной", {2.5}},
      {"полтора часа", {1.5}},
      {"полчаса", {0.5}},
      {"half", {0.5}},
      {"3k", {3000}},
      {"3 тыс", {3000}},
      {"three thousand", {3000}},
      {"три тысячи", {3000}},
      {"2,5 млн", {2500000}},
      {"1.5 million", {1500000}},
      {"сто двадцать пять", {125}},
      {"one hundred and five", {105}},
      {"две тысячи двадцать пять", {2025}},
      {"five twenty", {5, 20}},
      {"twenty five", {25}},
      {"twenty-one", {21}},
      {"twenty first", {21}},
      {"first", {}},
      {"пятого", {}},  // an ordinal alone
      {"five,", {}},   // punctuation makes it no number word
      {"Five", {5}},
      {"1,500", {1500}},
      {"1,5", {1.5}},
      {"1 000 000", {1000000}},
      {"1,234,567", {0}},
      {"10:00", {10}},
      {"7:30", {7, 30}},
      {"12 and 3", {3, 12}},
      {"", {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(numbers_normalise(c.text).numbers, c.want);
  }
}

TEST(NumbersTest, SetsMoneyPercentAndClockFlags) {
  // The flags come from signs, words and suffixes in both languages. Clock phrases such as "at
  // noon" set their flag with no digit in the text.
  const struct { const char* text; bool currency, percent, clock; } kCases[] = {
      {"5 dollars", true, false, false},
      {"$5", true, false, false},
      {"100usd", true, false, false},
      {"пять рублей", true, false, false},
      {"5 percent", false, true, false},
      {"5 %", false, true, false},
      {"пять процентов", false, true, false},
      {"10:00", false, false, true},
      {"7 pm", false, false, true},
      {"seven a.m.", false, false, true},
      {"в семь вечера", false, false, true},
      {"at noon", false, false, true},
      {"five o'clock", false, false, true},
      {"in the evening", false, false, true},
      {"5 apples", false, false, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    const NumberFacts f = numbers_normalise(c.text);
    EXPECT_EQ(f.has_currency, c.currency);
    EXPECT_EQ(f.has_percent, c.percent);
    EXPECT_EQ(f.has_clock, c.clock);
  }
}

TEST(NumbersTest, AgreesOnSameFacts) {
  // Both the values and the flags must match. "5 dollars" and "5" share the value 5 but differ in
  // the currency flag, so they disagree. "one apple" agrees with "яблоко" because languages often
  // leave out the word for 1.
  const struct { const char* source; const char* translation; bool want; } kCases[] = {
      {"one apple", "яблоко", true},  // the value 1 is ignored
      {"5 percent", "5 %", true},
      {"5 dollars", "5", false},
      {"10:30", "10.30", false},
      {"three thousand people", "3000 человек", true},
      {"fifty-fifty", "пополам", true},
      {"meet at 7 pm", "встретимся в семь вечера", true},
      {"two tracks", "три трека", false},
      {"2 then 3", "3, затем 2", true},  // sorted: order in the text does not matter
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.source);
    EXPECT_EQ(numbers_agree(c.source, c.translation), c.want);
  }
}

TEST(NumbersTest, ReadsWordsAndDigitTexts) {
  // The lookup expects lower-case words: "Five" gives nullopt here, though numbers_normalise reads
  // it as 5. "hundred" is no plain value either, as it scales the number before it. A real zero
  // ("nil") stays distinct from nullopt.
  EXPECT_EQ(english_number_word("ninety"), 90);
  EXPECT_EQ(english_number_word("nil"), 0);
  EXPECT_EQ(english_number_word("hundred"), std::nullopt);
  EXPECT_EQ(english_number_word("Five"), std::nullopt);

  // There is no error result: text that is not a number gives 0, the same as a true zero. The
  // whole text must parse, so "1e" is 0, while "1." and ".5" are complete.
  const struct { const char* text; double want; } kCases[] = {
      {"1,500", 1500}, {"2,5", 2.5}, {"1 000", 1000}, {"1\u00a0000", 1000}, {"-3.5e2", -350},
      {"1,234,567", 0}, {"abc", 0}, {"", 0}, {"1.", 1}, {".5", 0.5}, {"1e", 0}, {"+", 0},
  };
  for (const auto& c : kCases) EXPECT_EQ(number_text_value(c.text), c.want) << c.text;
}

TEST(ContactsTest, KeepsOnlyContactsTheSourceHas) {
  // A contact stays only if the source has it too. White space is collapsed and trimmed as well,
  // even when nothing was removed, so the last row changes although it holds no contact.
  const struct { const char* source; const char* translation; const char* want; } kCases[] = {
      {"call +1 (555) 123-4567", "звоните +1 (555) 123-4567", "звоните +1 (555) 123-4567"},
      {"call me", "звоните +1 (555) 123-4567 сейчас", "звоните сейчас"},
      {"see example.com", "see example.com and evil.io/x", "see example.com and"},
      {"hi", "write to a.b@mail.de today", "write to today"},
      {"a.b@mail.de", "write to a.b@mail.de", "write to a.b@mail.de"},
      {"hi", "https://x.y/z www.q.org  ok", "ok"},
      {"hi", "  plain   text ", "plain text"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.translation);
    EXPECT_EQ(strip_unsourced_contacts(c.source, c.translation), c.want);
  }
}

}  // namespace
}  // namespace hv::translate
