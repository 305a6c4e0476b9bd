/*
 * Exercises detokenising and the transcript's token rules on a small hand-made table. Each
 * transcript test feeds ids through accept, closes utterances with cut and looks at the segment,
 * echo queue or language that results.
 */
#include "voice-translate/asr/stream_transcript.h"

#include <gtest/gtest.h>

#include "voice-translate/asr/token_list.h"

namespace hv::vt {
namespace {

// 0 ▁he, 1 llo, 2 ▁, 3 ▁world, 4 ., 5 <0x41>, 6 <unk>, 7 <, 8 <ru-RU>, 9 <0xZ1>, 10 <0x4>, 11 blank
TokenTable table() {
  TokenTable t;
  t.texts = {"\xE2\x96\x81he", "llo", "\xE2\x96\x81", "\xE2\x96\x81world", ".", "<0x41>", "<unk>", "<", "<ru-RU>",
             "<0xZ1>", "<0x4g>", "<blk>"};
  t.blank = 11;
  // Gives {2, 4}: the bare word mark and the full stop.
  t.boundary_ids = boundary_token_ids(t.texts);
  return t;
}

TEST(StreamDetokenizeTest, JoinsTokensIntoText) {
  const TokenTable t = table();
  const struct { const char* name; std::vector<int32_t> ids; const char* want; } kCases[] = {
      {"one space between words, none in front", {0, 1, 2, 3}, "hello world"},
      {"byte fallback", {5, 0}, "A he"},
      {"specials and tags skipped, lone < kept", {6, 8, 7, 1}, "<llo"},
      {"blank, negative and unknown ids skipped", {11, -1, 12, 1}, "llo"},
      {"short hex reads its leading digit", {10}, "\x04"},
      {"nothing", {}, ""},
      {"only marks", {2, 2}, ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(stream_detokenize(c.ids, t), std::optional<std::string>(c.want));
  }
  // One bad byte token voids the whole text, although token 0 alone would read "he".
  const std::vector<int32_t> bad = {0, 9};
  EXPECT_EQ(stream_detokenize(bad, t), std::nullopt);
}

TEST(StreamTranscriptTest, DropsBoundaryTokensOnlyAtUtteranceStart) {
  const TokenTable t = table();
  // The transcript keeps a reference to the table, so the table has to be a named local that
  // outlives it.
  StreamTranscript s(t);
  // The leading 2 and 4 are dropped; the same ids after token 0 are kept, since the utterance has
  // begun.
  for (int32_t id : {2, 4, 0, 1, 4, 2, 3}) s.accept(id);
  EXPECT_EQ(s.tokens(), (std::vector<int32_t>{0, 1, 4, 2, 3}));
  s.cut({});
  s.accept(4);
  EXPECT_TRUE(s.tokens().empty());  // a new utterance starts at the cut
}

TEST(StreamTranscriptTest, EchoQueueDropsRepeatedFlushTokens) {
  const TokenTable t = table();
  StreamTranscript s(t);
  s.accept(0);
  EXPECT_EQ(s.cut(std::vector<int32_t>{1, 3}), (std::vector<int32_t>{0, 1, 3}));
  EXPECT_EQ(s.echo(), (std::deque<int32_t>{1, 3}));
  // 1 and 3 match the queue's front in turn and are dropped; 0 finds the queue empty and is kept.
  for (int32_t id : {1, 3, 0}) s.accept(id);  // A B C after a flush of A B
  EXPECT_EQ(s.tokens(), (std::vector<int32_t>{0}));

  s.cut(std::vector<int32_t>{1, 3});
  // 1 matches and is dropped; 0 differs from the waiting 3, which clears the queue, so the later 3
  // counts as new speech and stays.
  for (int32_t id : {1, 0, 3}) s.accept(id);  // A X C: the queue empties at X
  EXPECT_EQ(s.tokens(), (std::vector<int32_t>{0, 3}));
  EXPECT_TRUE(s.echo().empty());
}

TEST(StreamTranscriptTest, EmptyCutLeavesEmptyQueue) {
  const TokenTable t = table();
  StreamTranscript s(t);
  EXPECT_TRUE(s.cut({}).empty());
  EXPECT_TRUE(s.echo().empty());
}

TEST(StreamTranscriptTest, LanguageTagHoldsUntilReset) {
  const TokenTable t = table();
  StreamTranscript s(t);
  s.accept(8);
  s.accept(0);
  EXPECT_EQ(s.lang(), "ru");
  EXPECT_EQ(s.tokens(), (std::vector<int32_t>{8, 0}));  // tags stay in the segment; the text skips them
  s.cut({});
  EXPECT_EQ(s.lang(), "ru");
  s.reset();
  EXPECT_EQ(s.lang(), "");
  EXPECT_TRUE(s.tokens().empty());
}

}  // namespace
}  // namespace hv::vt
