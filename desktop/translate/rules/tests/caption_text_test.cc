/*
 * Checks the text helpers for captions: splitting into words, measuring the overlap of two word
 * lists, spotting a closing sentence mark, and recognising the program's own dubbed speech when it
 * is heard again. The echo tests use a fake clock, so the age limit is tested to the second
 * without waiting.
 */
#include "desktop/translate/rules/caption_text.h"

#include <gtest/gtest.h>

#include "testing/fake_clock.h"

namespace hv::translate {
namespace {

using namespace std::chrono_literals;
using Words = std::vector<std::string>;

TEST(CaptionTextTest, WordsAreLowerCasedRunsOfLettersAndDigits) {
  const struct {
    const char* text;
    Words want;
  } kCases[] = {
      {"Hello, World!", {"hello", "world"}},
      {"ЁЖИК ёлка", {"ежик", "елка"}},
      {"mp3-player x²", {"mp3", "player", "x²"}},
      {"don't", {"don", "t"}},
      {" ... ", {}},
      {"Straße ŒUVRE", {"straße", "œuvre"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(caption_words(c.text), c.want);
  }
}

// The expected values are twice the matched words over the total length of both lists: {"a","a"}
// and {"a","b"} match once, giving 2/4. An empty side gives 0.
TEST(CaptionTextTest, OverlapMatchesEachWordOnce) {
  const struct {
    Words a, b;
    float want;
  } kCases[] = {
      {{"a", "b"}, {"a", "b"}, 1.0f},
      {{"a", "a"}, {"a", "b"}, 0.5f},
      {{"a", "b", "c"}, {"c"}, 0.5f},
      {{}, {"a"}, 0.0f},
      {{"a"}, {}, 0.0f},
      {{"x"}, {"y"}, 0.0f},
  };
  for (const auto& c : kCases) EXPECT_FLOAT_EQ(word_overlap(c.a, c.b), c.want);
}

TEST(CaptionTextTest, SentenceMarkIgnoresTrailingSpace) {
  const struct {
    const char* text;
    bool want;
  } kCases[] = {
      {"Done.", true}, {"Really?", true}, {"Stop!", true}, {"Well\u2026  ", true},
      {"Done", false}, {"", false},       {"   ", false},  {"Done.\u00a0", true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ends_with_sentence_mark(c.text), c.want);
  }
}

TEST(CaptionTextTest, EchoOfDubbedSpeechLastsTenSeconds) {
  testing::FakeClock clock;
  EchoGuard guard;
  echo_remember(guard, "the quick brown fox jumps", clock.now());
  clock.advance(5s);
  EXPECT_TRUE(is_echo(guard, "The quick brown fox!", clock.now()));  // 8/9 overlap
  // Two shared words, "the" and "quick", out of 5 + 5 give 4/10, which is below the echo
  // threshold.
  EXPECT_FALSE(is_echo(guard, "the quick lazy dog sleeps", clock.now()));  // 0.4
  // A text without words overlaps with nothing, so it cannot be an echo.
  EXPECT_FALSE(is_echo(guard, "...", clock.now()));
  clock.advance(5s);
  EXPECT_TRUE(is_echo(guard, "the quick brown fox jumps", clock.now()));  // exactly 10 s: kept
  clock.advance(1s);
  EXPECT_FALSE(is_echo(guard, "the quick brown fox jumps", clock.now()));
  // The lookup itself drops entries that are too old; nothing else has touched the guard since.
  EXPECT_TRUE(guard.entries.empty());
}

TEST(CaptionTextTest, EchoGuardKeepsThirtyTwoTexts) {
  testing::FakeClock clock;
  EchoGuard guard;
  // One text more than the guard holds, so the oldest, "word0", has to make room. The clock stands
  // still, which rules out age as the reason.
  for (int i = 0; i < 33; ++i) echo_remember(guard, "word" + std::to_string(i), clock.now());
  EXPECT_EQ(guard.entries.size(), 32u);
  EXPECT_FALSE(is_echo(guard, "word0", clock.now()));
  EXPECT_TRUE(is_echo(guard, "word1", clock.now()));
}

}  // namespace
}  // namespace hv::translate
