/*
 * Feeds the translator its inputs as messages and checks the commands its scripted engine receives
 * and the captions it sends. No model runs: microphone frames, voice probabilities and engine
 * answers all come from the tests. Positions count samples from the start of feeding, with 512
 * samples to a probability. Taking the engine's commands or the sent messages also empties them,
 * so each check sees just what came since the last one.
 */
#include <gtest/gtest.h>

#include "desktop/translate/tests/translator_fixture.h"
#include "testing/log_capture.h"

namespace hv::translate {
namespace {

using trtest::FakePeer;
using trtest::TranslatorBed;

// Spells out runs of equal probabilities: {3, 0.9} and {10, 0.1} give 13 values, three voiced and
// then ten silent.
std::vector<float> runs(std::initializer_list<std::pair<int, float>> parts) {
  std::vector<float> p;
  for (auto [n, v] : parts) p.insert(p.end(), n, v);
  return p;
}

struct OwnSpeech : ::testing::Test {
  void SetUp() override { make(false); }
  // Replaces the whole bed, so a test can call it again to start from a fresh translator in the
  // other mode.
  void make(bool classic) {
    auto config = TranslatorBed::voice_config();
    config.classic_asr = classic;
    bed.emplace(config);
    bed->join(1);
    bed->handle(peer.hello());
    // A peer that wants Russian is what makes the translator feed the engine at all.
    bed->handle(peer.envelope(Want{{"ru"}}));
    // Drops the messages sent during the set-up, so captions() starts empty.
    bed->sent();
  }
  void frame(bool open = true) { bed->handle(MicFrame{{}, open}); }
  // `end` is the position just after the last probability, so n values ending at e begin at e - n
  // * 512.
  void vad(std::vector<float> p, uint64_t end) { bed->handle(EngineOutput{EngineVad{std::move(p), end}}); }
  std::vector<Caption> captions() {
    std::vector<Caption> out;
    for (auto& m : bed->sent())
      if (auto* c = std::get_if<Caption>(&m.msg)) out.push_back(*c);
    return out;
  }
  FakePeer peer{7};
  std::optional<TranslatorBed> bed;
};

TEST_F(OwnSpeech, FramesFeedTheEngineOnlyWhileSomeoneWantsCaptions) {
  make(false);
  // An empty list takes back the wish made in the set-up.
  bed->handle(peer.envelope(Want{{}}));
  for (int i = 0; i < 10; ++i) frame();
  EXPECT_TRUE(bed->engine->take().empty());

  bed->handle(peer.envelope(Want{{"ru"}}));
  for (int i = 0; i < 10; ++i) frame();
  // The recogniser is chosen and loaded before the first audio. Ten frames of 320 samples go out
  // as two batches of 1600.
  EXPECT_EQ(bed->engine->take(),
            (std::vector<std::string>{"use_streaming 1", "load asr", "audio 1600", "audio 1600"}));
  EXPECT_EQ(bed->t->total, 3200u);
  EXPECT_EQ(bed->t->status.asr, "streaming");
  EXPECT_FALSE(bed->t->status.asr_fallback);
}

TEST_F(OwnSpeech, ClassicSettingAndMissingStreamingModel) {
  const struct {
    const char* name;
    bool classic;
    bool available;
    const char* asr;
    bool fallback;
  } kCases[] = {
      {"classic chosen", true, true, "classic", false},
      {"streaming missing from the pack", false, false, "classic", true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    make(c.classic);
    // Set before the first frame, because that frame is what picks the recogniser.
    bed->engine->streaming_available = c.available;
    frame();
    EXPECT_EQ(bed->t->status.asr, c.asr);
    EXPECT_EQ(bed->t->status.asr_fallback, c.fallback);
    EXPECT_EQ(bed->output->statuses.back().asr, c.asr);
  }
}

TEST_F(OwnSpeech, StreamingUtteranceBecomesCaptions) {
  frame();
  bed->engine->take();
  vad(runs({{7, 0.9f}}), 4096 + 7 * 512);
  // The voice begins at 4096 and the stream 3072 samples earlier, at 1024, so the onset of the
  // word is not lost.
  EXPECT_EQ(bed->engine->take(), (std::vector<std::string>{"stream_begin 1024 0 en"}));

  bed->handle(EngineOutput{EnginePartial{"hello"}});  // 7 frames: not shown
  EXPECT_TRUE(captions().empty());
  // The eighth voiced frame is the one that lets partial text be shown.
  vad(runs({{1, 0.9f}}), 4096 + 8 * 512);
  bed->handle(EngineOutput{EnginePartial{"hello there."}});
  EXPECT_EQ(captions(), (std::vector<Caption>{{1, "en", "hello there.", false, unix_ms(bed->clock.wall_now())}}));
  EXPECT_TRUE(bed->t->stream_seg.sentence_mark);

  vad(runs({{5, 0.1f}}), 4096 + 13 * 512);  // the sentence mark ends it after 5
  auto cmds = bed->engine->take();
  ASSERT_EQ(cmds.size(), 1u);
  // The prefix is 11 characters long, so the request id starts at index 11. The final has to carry
  // that id to be matched with its cut.
  EXPECT_EQ(cmds[0].rfind("stream_cut ", 0), 0u);
  const uint64_t id = std::stoull(cmds[0].substr(11));
  bed->handle(EngineOutput{EngineFinal{id, "Hello there."}});
  auto sent = captions();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(sent[0].fin);
  // The final keeps the number of the partial it completes.
  EXPECT_EQ(sent[0].seq, 1u);
}

TEST_F(OwnSpeech, FinalOfAShortCutIsDropped) {
  frame();
  vad(runs({{3, 0.9f}, {10, 0.1f}}), 13 * 512);
  auto cmds = bed->engine->take();
  ASSERT_EQ(cmds.back().rfind("stream_cut ", 0), 0u);
  const uint64_t id = std::stoull(cmds.back().substr(11));
  // Three voiced frames are fewer than the eight a caption needs. The cut is still sent, but it is
  // remembered with false, and its final is dropped when it comes.
  EXPECT_EQ(bed->t->requests.at(id), EngineRequest(StreamCut{1, false}));
  bed->handle(EngineOutput{EngineFinal{id, "uh huh"}});
  EXPECT_TRUE(captions().empty());
}

TEST_F(OwnSpeech, MutingMidUtteranceFlushesIt) {
  // A classic request runs from 3072 samples before the voice to the 3200 samples fed so far. A
  // voice at 10000 gives 6928, and one at 2000 is held at 0. Streaming sends its cut even for a
  // short utterance, while classic asks for nothing below eight voiced frames.
  const struct {
    const char* name;
    bool classic;
    int frames;
    uint64_t start;
    std::vector<std::string> want;
  } kCases[] = {
      {"streaming, long", false, 8, 0, {"stream_cut 1 1", "stream_end"}},
      {"streaming, short", false, 3, 0, {"stream_cut 1 1", "stream_end"}},
      {"classic from 2000", true, 8, 2000, {"asr 1 0 3200"}},
      {"classic from 10000", true, 8, 10000, {"asr 1 6928 3200"}},
      {"classic, short", true, 7, 2000, {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    make(c.classic);
    for (int i = 0; i < 10; ++i) frame();
    vad(runs({{c.frames, 0.9f}}), c.start + c.frames * 512);
    bed->engine->take();
    frame(false);
    EXPECT_EQ(bed->engine->take(), c.want);
    EXPECT_FALSE(bed->t->feeding);
    frame(false);  // already flushed: nothing more
    EXPECT_TRUE(bed->engine->take().empty());
  }
}

TEST_F(OwnSpeech, ClassicSegmentsAskForRecognitionOneAtATime) {
  make(true);
  frame();
  bed->engine->take();
  // Turns on partial cuts, which the classic segmenter needs to ask for text in mid-utterance.
  bed->t->seg.enabled = true;
  vad(runs({{70, 0.9f}}), 70 * 512);  // two partial cuts: the second waits for the first
  // The first cut covers 32 probabilities: 32 * 512 = 16384.
  EXPECT_EQ(bed->engine->take(), (std::vector<std::string>{"asr 1 0 16384"}));
  bed->handle(EngineOutput{EngineAsr{1, "so far so"}});
  vad(runs({{10, 0.1f}}), 80 * 512);
  // The waiting partial is never asked for, as the end of the utterance replaces it with one
  // request for the whole, up to 80 * 512 = 40960.
  EXPECT_EQ(bed->engine->take(), (std::vector<std::string>{"asr 2 0 40960"}));
  bed->handle(EngineOutput{EngineAsr{2, "so far so good"}});
  auto sent = captions();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].text, "so far so");
  EXPECT_FALSE(sent[0].fin);
  EXPECT_EQ(sent[1].text, "so far so good");
  EXPECT_TRUE(sent[1].fin);
  EXPECT_EQ(sent[1].seq, 1u);
}

TEST_F(OwnSpeech, StreamingModelFailureFallsBackToClassic) {
  auto log = std::make_shared<testing::LogCapture>();
  log_set_sink(log);
  frame();
  vad(runs({{8, 0.9f}}), 8 * 512);
  bed->engine->take();
  // The error carries no request id, as it concerns loading a model and not one answer.
  bed->handle(EngineOutput{EngineError{std::nullopt, "model_checksum", "asr/nemotron-streaming/decoder.onnx"}});
  log_set_sink(nullptr);
  EXPECT_TRUE(log->contains(kPipelineLogTarget,
                           "streaming recogniser not loaded (asr/nemotron-streaming/decoder.onnx): classic recogniser "
                           "instead"));
  EXPECT_EQ(bed->engine->take(), (std::vector<std::string>{"use_streaming 0", "load asr"}));
  EXPECT_EQ(bed->output->statuses.back().asr, "classic");
  EXPECT_TRUE(bed->output->statuses.back().asr_fallback);
  EXPECT_EQ(bed->t->engine != nullptr, true);

  vad(runs({{8, 0.9f}, {10, 0.1f}}), 26 * 512);
  // The 18 probabilities begin at 26 * 512 - 18 * 512 = 4096. Less the 3072 samples of lead that
  // is 1024, and the end is 13312.
  EXPECT_EQ(bed->engine->take(), (std::vector<std::string>{"asr 1 1024 13312"}));

  // The next start of feeding does not ask for streaming again.
  frame(false);
  // Closing and opening the microphone starts feeding anew, which is when the recogniser is
  // chosen.
  frame();
  EXPECT_EQ(bed->engine->take()[0], "use_streaming 0");
}

TEST_F(OwnSpeech, DubbedSpeechThatTheMicHearsStartsNoUtterance) {
  session::dub_push(*bed->dub, 7, std::vector<float>(48000, 0.1f), 1.0f);
  frame();
  bed->handle(DubEchoRatio{6.0f});
  vad(runs({{8, 0.9f}}), 8 * 512);
  // Eight voiced frames would open a stream, but with dubbed speech queued and a ratio of 6 just
  // the loading commands appear. At 20 the same run opens one.
  EXPECT_EQ(bed->engine->take(), (std::vector<std::string>{"use_streaming 1", "load asr"}));
  bed->handle(DubEchoRatio{20.0f});
  vad(runs({{8, 0.9f}}), 16 * 512);
  EXPECT_EQ(bed->engine->take(), (std::vector<std::string>{"stream_begin 1024 0 en"}));
}

TEST_F(OwnSpeech, EngineUpStartsTheAxisAgain) {
  for (int i = 0; i < 5; ++i) frame();
  vad(runs({{8, 0.9f}}), 8 * 512);
  auto fresh = std::make_shared<trtest::ScriptedEngine>();
  bed->handle(EngineUp{fresh});
  // The new engine has heard nothing, so positions count from zero again and feeding must restart
  // with the loading commands.
  EXPECT_EQ(bed->t->total, 0u);
  EXPECT_FALSE(bed->t->feeding);
  EXPECT_FALSE(bed->t->stream_seg.stream_open);
  // The utterance cut off by the change had number 1. Both segmenters move on, so that number is
  // not used again whichever recogniser runs next.
  EXPECT_EQ(bed->t->stream_seg.seq, 2u);
  EXPECT_EQ(bed->t->seg.seq, 2u);
  frame();
  EXPECT_EQ(fresh->take(), (std::vector<std::string>{"use_streaming 1", "load asr"}));
}

}  // namespace
}  // namespace hv::translate
