/*
 * Checks how speech probabilities, one per 512-sample frame, become utterances on a sample axis.
 * The offline segmenter returns finished or partial ranges, and the streaming one returns actions
 * that open, cut, resume and end a stream. Both keep their state between calls, so reports must be
 * fed in order and with matching positions. The tests build probabilities with runs() and feed
 * them through offline() or stream().
 */
#include "desktop/translate/rules/speech_segments.h"

#include <gtest/gtest.h>

namespace hv::translate {
namespace {

// Probabilities built from runs: {count, p}.
std::vector<float> runs(std::initializer_list<std::pair<int, float>> parts) {
  std::vector<float> p;
  for (auto [n, v] : parts) p.insert(p.end(), n, v);
  return p;
}

// Feeds `p` in one report ending `offset` samples past its frames' start.
std::vector<SpeechSegment> offline(SegmenterState& s, const std::vector<float>& p, uint64_t first = 0) {
  // The segmenter gets the position where the report ends and works back to its start. A second
  // call must therefore pass the samples already fed as `first`, for example 8 * 512 after eight
  // frames.
  return vad_segments_update(s, first + p.size() * kVadFrameLen, p);
}
std::vector<StreamAction> stream(StreamSegmenterState& s, const std::vector<float>& p, uint64_t first = 0) {
  return vad_segments_update_stream(s, first + p.size() * kVadFrameLen, p);
}

TEST(SpeechSegmentsTest, OfflineKeepsOnlyUtterancesOfEightFrames) {
  // Ten silent frames close an utterance and belong to its range, so 8 loud frames end at 18 *
  // 512. The level 0.4 is too low to open speech but enough to hold it. In the fourth case it
  // comes after nine silent frames and restarts the silence count, so the end moves to 4 + 20 + 9
  // + 1 + 10 = 44 frames.
  const struct {
    const char* name;
    std::vector<float> p;
    std::vector<SpeechSegment> want;
  } kCases[] = {
      {"eight loud frames", runs({{8, 0.9f}, {10, 0.1f}}), {{SegmentKind::kFinal, 1, 0, 18 * 512}}},
      {"seven loud frames", runs({{7, 0.9f}, {10, 0.1f}}), {}},
      {"0.4 opens nothing", runs({{20, 0.4f}, {10, 0.1f}}), {}},
      {"0.4 keeps one open", runs({{4, 0.9f}, {20, 0.4f}, {9, 0.1f}, {1, 0.4f}, {10, 0.1f}}),
       {{SegmentKind::kFinal, 1, 0, 44 * 512}}},
      {"nine silent frames do not end it", runs({{8, 0.9f}, {9, 0.1f}}), {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    SegmenterState s;
    EXPECT_EQ(offline(s, c.p), c.want);
  }
}

// An utterance starts 3072 samples, or six frames, before its first loud frame: 10240 - 3072 =
// 7168. Positions are unsigned, so a start below 3072 must give 0 and not wrap round to a huge
// value.
TEST(SpeechSegmentsTest, LookBackIsClampedAtZero) {
  const struct {
    uint64_t start;
    uint64_t from;
  } kCases[] = {{1024, 0}, {10240, 7168}, {3072, 0}, {3584, 512}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.start);
    SegmenterState s;
    const auto p = runs({{8, 0.9f}, {10, 0.1f}});
    auto segs = offline(s, p, c.start);
    ASSERT_EQ(segs.size(), 1u);
    EXPECT_EQ(segs[0].from, c.from);
    EXPECT_EQ(segs[0].to, c.start + 18 * 512);
    StreamSegmenterState t;
    auto acts = stream(t, p, c.start);
    ASSERT_FALSE(acts.empty());
    EXPECT_EQ(acts[0], StreamAction(StreamBegin{1, c.from}));
  }
}

TEST(SpeechSegmentsTest, OfflinePartialCutsEveryThirtyTwoFramesWhenEnabled) {
  for (bool enabled : {true, false}) {
    SCOPED_TRACE(enabled);
    SegmenterState s;
    s.enabled = enabled;
    auto segs = offline(s, runs({{100, 0.9f}, {10, 0.1f}}));
    std::vector<SpeechSegment> want;
    if (enabled) {
      // Each partial runs from the start of the utterance, not from the last partial, and carries
      // the same number as the final. The next would come at frame 128, past the end at 110.
      for (uint64_t k : {32, 64, 96}) want.push_back({SegmentKind::kPartial, 1, 0, k * 512});
    }
    want.push_back({SegmentKind::kFinal, 1, 0, 110 * 512});
    EXPECT_EQ(segs, want);
    // Only the final moves the number on; partials leave it alone.
    EXPECT_EQ(s.seq, 2u);
  }
}

TEST(SpeechSegmentsTest, LongUtterancesAreCutAndTheNextOpensAtOnce) {
  const auto p = runs({{300, 0.9f}});
  SegmenterState s;
  auto segs = offline(s, p);
  ASSERT_EQ(segs.size(), 1u);
  EXPECT_EQ(segs[0], (SpeechSegment{SegmentKind::kFinal, 1, 0, kMaxUtteranceLen}));
  EXPECT_TRUE(s.in_speech);
  // The next utterance starts exactly at the cut, without the usual look-back, so no audio is lost
  // or sent twice.
  EXPECT_EQ(s.start, kMaxUtteranceLen);
  EXPECT_EQ(s.seq, 2u);

  StreamSegmenterState t;
  auto acts = stream(t, p);
  // The stream stays open across the cut: the second utterance arrives as a resume, not as a new
  // begin.
  EXPECT_EQ(acts, (std::vector<StreamAction>{StreamBegin{1, 0}, StreamCutAction{true, 1}, StreamResume{2}}));
  EXPECT_EQ(t.start, kMaxUtteranceLen);
}

TEST(SpeechSegmentsTest, StreamResumesInsideTheOpenStreamAndEndsAfterFortySevenIdleFrames) {
  StreamSegmenterState t;
  // Twenty idle frames after the first cut are too few to end the stream, so speech resumes it as
  // number 2. After the second cut 47 idle frames end it. The last loud run starts at frame 103,
  // so the new stream begins at 103 * 512 - 3072.
  auto acts = stream(t, runs({{8, 0.9f}, {10, 0.1f}, {20, 0.1f}, {8, 0.9f}, {10, 0.1f}, {47, 0.1f}, {8, 0.9f}}));
  EXPECT_EQ(acts, (std::vector<StreamAction>{StreamBegin{1, 0}, StreamCutAction{true, 1}, StreamResume{2},
                                             StreamCutAction{true, 2}, StreamEnd{},
                                             StreamBegin{3, (8 + 10 + 20 + 8 + 10 + 47) * 512 - 3072}}));
}

TEST(SpeechSegmentsTest, StreamCutsShortUtterancesWithoutCountingThem) {
  StreamSegmenterState t;
  auto acts = stream(t, runs({{7, 0.9f}, {10, 0.1f}}));
  // The begin has already gone out, so the cut must still be reported, with false for an utterance
  // that is too short. Its number is not used up and goes to the next one.
  EXPECT_EQ(acts, (std::vector<StreamAction>{StreamBegin{1, 0}, StreamCutAction{false, 1}}));
  EXPECT_EQ(t.seq, 1u);
}

TEST(SpeechSegmentsTest, SentenceMarkEndsAfterFiveSilentFrames) {
  StreamSegmenterState t;
  stream(t, runs({{8, 0.9f}}));
  // The caller sets this between reports. It lowers the silence needed from ten frames to five,
  // and the cut clears it, so it affects one utterance only.
  t.sentence_mark = true;
  auto acts = stream(t, runs({{5, 0.1f}}), 8 * 512);
  EXPECT_EQ(acts, (std::vector<StreamAction>{StreamCutAction{true, 1}}));
  EXPECT_FALSE(t.sentence_mark);
}

TEST(SpeechSegmentsTest, SuppressStopsNewUtterancesButLetsAnOpenOneEnd) {
  SegmenterState s;
  offline(s, runs({{8, 0.9f}}));
  s.suppress = true;
  // The open utterance closes after its ten silent frames, at frame 18. The 20 loud frames after
  // it open nothing.
  EXPECT_EQ(offline(s, runs({{10, 0.1f}, {20, 0.9f}, {10, 0.1f}}), 8 * 512),
            (std::vector<SpeechSegment>{{SegmentKind::kFinal, 1, 0, 18 * 512}}));
  EXPECT_FALSE(s.in_speech);

  StreamSegmenterState t;
  stream(t, runs({{8, 0.9f}}));
  t.suppress = true;
  EXPECT_EQ(stream(t, runs({{10, 0.1f}, {20, 0.9f}}), 8 * 512), (std::vector<StreamAction>{StreamCutAction{true, 1}}));
  EXPECT_FALSE(t.in_utterance);
}

TEST(SpeechSegmentsTest, ReportLongerThanTheAxisStartsAtZero) {
  // Four frames take 2048 samples, more than the 1000 on the axis, so the first frame is placed at
  // 0 instead of below it. Later frames count on from there: 3 * 512 = 1536. With an end of 4096
  // the start is 4096 - 2048.
  EXPECT_EQ(vad_frame_start(1000, 4, 0), 0u);
  EXPECT_EQ(vad_frame_start(1000, 4, 3), 1536u);
  EXPECT_EQ(vad_frame_start(4096, 4, 0), 2048u);
}

}  // namespace
}  // namespace hv::translate
