// The offline and streaming recognisers on the test models (see
// testing/voice_translate/asr_models.py for what they compute).
#include "voice-translate/src/recognisers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <numbers>

#include "base/file_io.h"
#include "testing/temp_dir.h"
#include "voice-translate/tests/vt_fixture.h"

namespace hv::vt {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

const std::string kXs = " x x x x x x x x x x";  // ten symbols on one frame, then a forced skip

// A 440 Hz sine at 16 kHz. The phase starts at 0 in each call, so pushed pieces do not join
// smoothly.
std::vector<float> tone(size_t n) {
  std::vector<float> x(n);
  for (size_t i = 0; i < n; ++i) x[i] = static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * 440 * i / 16000.0));
  return x;
}

// Gives each test its own runtime, with helpers that load models from the pack or from an altered
// copy.
class RecogniserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto rt = Runtime::load(hv::vt::testing::runtime_path());
    ASSERT_TRUE(rt) << rt.error();
    rt_ = std::move(*rt);
  }
  std::string folder(const char* name) { return hv::vt::testing::pack_dir() + "/asr/" + name; }
  // A copy of a model folder in `dir` with one file replaced.
  std::string altered(const hv::testing::TempDir& dir, const char* name, const char* file, const std::string& content) {
    // Needs a `dir` that does not yet hold this model, as fs::copy fails on files that exist.
    const fs::path to = dir.path() / name;
    fs::copy(folder(name), to, fs::copy_options::recursive);
    // The temporary stream closes at the end of the statement, so the content is written out
    // before the caller loads it.
    std::ofstream(to / file, std::ios::binary | std::ios::trunc) << content;
    return to.string();
  }
  std::unique_ptr<StreamingAsr> streaming(int chunk_ms, const char* lang = "en") {
    auto asr = streaming_asr_load(*rt_, folder("nemotron-streaming"), 1);
    // The prompt number comes from the loaded model, so the reset has to follow the load.
    asr->stream_reset(chunk_ms, asr->prompt_for_lang(lang));
    return asr;
  }
  std::unique_ptr<Runtime> rt_;
};

TEST_F(RecogniserTest, OfflineTextDependsOnPaddingAndLength) {
  auto asr = offline_asr_load(*rt_, folder("parakeet"), 1);
  // A frame is 160 samples: 1,599 samples make 9 whole frames and 1,600 make 10. The words "pad"
  // and "full" show whether the encoder was given padding. 320,000 samples are 20 seconds at 16
  // kHz.
  const struct { size_t samples; std::string want; } kCases[] = {
      {1'599, ""},                             // 9 frames: no model run
      {1'600, "full hello world" + kXs},       // 10 frames
      {32'000, "pad hello world" + kXs},       // 200 frames reach the encoder as 256
      {40'000, "full hello world" + kXs},      // 250 frames, unpadded
      {320'000, "full hello world" + kXs},     // the longest range a job takes
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.samples);
    EXPECT_EQ(asr->recognize(tone(c.samples)), c.want);
  }
}

TEST_F(RecogniserTest, OfflineNeedsAHundredTokens) {
  hv::testing::TempDir dir;
  std::string lines;
  // One line short of the hundred required.
  for (int i = 0; i < 99; ++i) lines += "t " + std::to_string(i) + "\n";
  try {
    offline_asr_load(*rt_, altered(dir, "parakeet", "tokens.txt", lines), 1);
    FAIL() << "loaded";
  } catch (const ModelError& e) {
    EXPECT_STREQ(e.what(), "tokens.txt");
  }
}

TEST_F(RecogniserTest, ChunksRunAtTheirThresholds) {
  // The first chunk runs 1,024 samples early: at 320 ms a chunk is 5,120 samples, yet 4,096 start
  // the first one. Later chunks need the full 5,120 more. At 80 ms the same rule gives 1,280 -
  // 1,024 = 256. Each pair of pushes stops one sample short and then adds it.
  const struct { int chunk_ms; std::vector<std::pair<size_t, int>> pushes; } kCases[] = {
      // samples pushed in one step, chunks that step must process
      {320, {{4'095, 0}, {1, 1}, {5'119, 0}, {1, 1}, {5'119, 0}, {1, 1}}},
      {80, {{255, 0}, {1, 1}, {1'279, 0}, {1, 1}}},
      {160, {{1'535, 0}, {1, 1}, {2'559, 0}, {1, 1}}},
      {1120, {{16'895, 0}, {1, 1}}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.chunk_ms);
    auto asr = streaming(c.chunk_ms);
    EXPECT_EQ(asr->chunk_ms(), c.chunk_ms);
    for (auto [n, want] : c.pushes) {
      asr->push_audio(tone(n));
      EXPECT_EQ(asr->process_chunks().num_chunks, want) << "after " << n;
    }
  }
  auto asr = streaming(320);
  // Enough for three chunks, which one call must work through.
  asr->push_audio(tone(4'096 + 5'120 * 2));
  EXPECT_EQ(asr->process_chunks().num_chunks, 3);
  EXPECT_EQ(asr->current_text(), "one two three");
}

TEST_F(RecogniserTest, CacheShapesAndValidFollowEveryChunk) {
  // The model answers "BAD" for a chunk whose subsampling caches do not have
  // time size 2 first and 1 after, or whose valid is not min(chunks, 56).
  auto asr = streaming(80);
  // 256 samples start the first chunk and 69 more take 1,280 each, 70 in total, well past the 56
  // at which the valid count stops growing.
  asr->push_audio(tone(256 + 160 * 8 * 69));
  EXPECT_EQ(asr->process_chunks().num_chunks, 70);
  EXPECT_EQ(asr->current_text().find("BAD"), std::string::npos) << asr->current_text();
  EXPECT_TRUE(asr->current_text().starts_with("one two three four five six seven eight nine ten nine ten"));
}

TEST_F(RecogniserTest, PromptSelectsLanguage) {
  auto asr = streaming(320, "ru");
  // Matching is exact and case-sensitive: "EN", "eng" and "" get the same prompt as "auto".
  const struct { const char* lang; int64_t prompt; } kCases[] = {
      {"en", 0}, {"ru", 1}, {"auto", 2}, {"EN", 2}, {"eng", 2}, {"", 2}};
  for (const auto& c : kCases) EXPECT_EQ(asr->prompt_for_lang(c.lang), c.prompt) << c.lang;
  asr->push_audio(tone(4'096 + 5'120));
  asr->process_chunks();
  EXPECT_EQ(asr->current_text(), "raz");
  EXPECT_EQ(asr->lang(), "ru");
  // With "auto" the language is empty after a reset and known once a chunk has run.
  asr->stream_reset(320, asr->prompt_for_lang("auto"));
  EXPECT_EQ(asr->lang(), "");
  asr->push_audio(tone(4'096));
  asr->process_chunks();
  EXPECT_EQ(asr->lang(), "en");
}

TEST_F(RecogniserTest, CutFlushesShortAudioAndEchoIsDropped) {
  auto asr = streaming(320);
  asr->push_audio(tone(4'096));
  asr->process_chunks();
  asr->push_audio(tone(2'000));  // short of the second chunk
  EXPECT_EQ(asr->process_chunks().num_chunks, 0);
  // finish_segment() runs the 2,000 waiting samples early, returns the text of the whole segment
  // and leaves the current text empty.
  EXPECT_EQ(asr->finish_segment().text, "one two");
  EXPECT_EQ(asr->current_text(), "");
  // The waiting samples stay in the stream: 2,000 + 3,120 = 5,120 completes the chunk, which gives
  // "two" again. That word is dropped because the flush has already returned it.
  asr->push_audio(tone(3'120));  // completes the second chunk: its "two" repeats the flush
  EXPECT_EQ(asr->process_chunks().num_chunks, 1);
  EXPECT_EQ(asr->current_text(), "");
  asr->push_audio(tone(5'120));
  asr->process_chunks();
  EXPECT_EQ(asr->current_text(), "three");
}

TEST_F(RecogniserTest, SilentCutIsEmpty) {
  auto asr = streaming(320);
  asr->push_audio(std::vector<float>(3'000, 0.0f));
  EXPECT_EQ(asr->finish_segment().text, "");
  // 4,000 samples fall short of the first threshold of 4,096, so the 3,000 silent ones must still
  // count: 7,000 together make one chunk.
  asr->push_audio(tone(4'000));
  asr->process_chunks();
  EXPECT_EQ(asr->current_text(), "one");  // nothing was queued as an echo
}

TEST_F(RecogniserTest, StreamingRefusesBadModelFiles) {
  const std::string good = *read_file(folder("nemotron-streaming") + "/model.json", 1 << 16);
  json config = json::parse(good);
  json left48 = config, no_max = config, no_blank = config, text_blank = config;
  left48["left"] = 48;
  no_max.erase("max_symbols");
  no_blank.erase("blank");
  text_blank["blank"] = "25";
  // A null `want` asks for a ModelError with any message.
  const struct { const char* name; const char* file; std::string content; const char* want; } kCases[] = {
      {"left", "model.json", left48.dump(), "model.json left"},
      {"no blank", "model.json", no_blank.dump(), nullptr},
      {"text blank", "model.json", text_blank.dump(), nullptr},
      {"not json", "model.json", "{", nullptr},
      {"token count", "tokens.txt", "a 0\nb 1\n", "tokens.txt"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    hv::testing::TempDir dir;
    try {
      streaming_asr_load(*rt_, altered(dir, "nemotron-streaming", c.file, c.content), 1);
      ADD_FAILURE() << "loaded";
    } catch (const ModelError& e) {
      if (c.want) {
        EXPECT_STREQ(e.what(), c.want);
      }
    }
  }
  hv::testing::TempDir dir;
  // max_symbols may be absent, unlike blank.
  EXPECT_NO_THROW(streaming_asr_load(*rt_, altered(dir, "nemotron-streaming", "model.json", no_max.dump()), 1));
}

}  // namespace
}  // namespace hv::vt
