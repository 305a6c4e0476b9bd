/*
 * Checks how text is cut into pieces for speech: split_sentences cuts at sentence marks, and
 * speech_phrases cuts further at commas, dashes and connecting words. Pieces come back trimmed and
 * in order, and text without any words gives no pieces.
 */
#include "desktop/translate/rules/speech_phrases.h"

#include <gtest/gtest.h>

namespace hv::translate {
namespace {

using Texts = std::vector<std::string>;

TEST(SpeechPhrasesTest, SplitsSentencesAfterTheLastMarkOfARun) {
  // A full stop inside "3.5" ends nothing because no space follows it. A run such as "?!" stays
  // whole with the sentence before it, and marks with no words around them are dropped.
  const struct {
    const char* text;
    Texts want;
  } kCases[] = {
      {"Hello. How are you?", {"Hello.", "How are you?"}},
      {"It costs 3.5 dollars.", {"It costs 3.5 dollars."}},
      {"Really?! Yes... fine", {"Really?!", "Yes...", "fine"}},
      {"Wait\u2026 ok", {"Wait\u2026", "ok"}},
      {"?! ... \u2014", {}},
      {"", {}},
      {"  one.\ttwo  ", {"one.", "two"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(split_sentences(c.text), c.want);
  }
}

TEST(SpeechPhrasesTest, CutsAtCommasDashesAndConnectorsWhenBothSidesAreLongEnough) {
  // A mark stays with the left piece, while a connector such as "because" opens the right one.
  // Three words on each side are enough for a cut, as in "one two three - four five six". "first
  // part" has only two, so that text stays whole, and the dash does not count as a third. A
  // connector at the very start has nothing on its left and cuts nothing.
  const struct {
    const char* text;
    Texts want;
  } kCases[] = {
      {"Yes, but no", {"Yes, but no"}},
      {"I think that we should go, but only if it rains tomorrow",
       {"I think that we should go,", "but only if it rains tomorrow"}},
      {"we went home because it was late", {"we went home", "because it was late"}},
      {"because it was late", {"because it was late"}},
      {"first part \u2014 second part here", {"first part \u2014 second part here"}},
      {"one two three - four five six", {"one two three -", "four five six"}},
      {"Мы пошли домой, потому что было поздно", {"Мы пошли домой,", "потому что было поздно"}},
      {"we left home; (Because) it was very late", {"we left home;", "(Because) it was very late"}},
      {"Hello. How are you?", {"Hello.", "How are you?"}},
      {"...", {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(speech_phrases(c.text), c.want);
  }
}

}  // namespace
}  // namespace hv::translate
