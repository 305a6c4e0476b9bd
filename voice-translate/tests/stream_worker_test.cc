// The stream commands and the feed step over the engine state, with a
// scripted recogniser in place of the models.
#include <gtest/gtest.h>

#include "testing/fake_clock.h"
#include "voice-translate/src/engine_state.h"

namespace hv::vt {
namespace {

using json = nlohmann::json;

// Tests steer it by setting the public fields before a command or feed. New text becomes current
// only when process_chunks runs, so a test can tell whether audio was processed before a cut. The
// language it reports stays "ru" whatever prompt it was reset with.
class ScriptedAsr final : public StreamingAsr {
 public:
  int64_t prompt_for_lang(std::string_view lang) const override { return lang == "ru" ? 1 : lang == "en" ? 0 : 2; }
  void stream_reset(int chunk_ms, int64_t prompt) override {
    chunk_ms_ = chunk_ms;
    resets.emplace_back(chunk_ms, prompt);
  }
  void push_audio(std::span<const float> samples) override { pushed += samples.size(); }
  ChunkRun process_chunks() override {
    // Thrown before the text changes, so a failed feed leaves the earlier text in place.
    if (fail_feed) throw ModelError("feed broke");
    text = next_text;
    return run;
  }
  std::string current_text() const override { return text; }
  Final finish_segment() override {
    if (fail_cut) throw ModelError("cut broke");
    return {"final " + text, 2.6};
  }
  int chunk_ms() const override { return chunk_ms_; }
  const std::string& lang() const override { return lang_; }

  std::vector<std::pair<int, int64_t>> resets;
  size_t pushed = 0;
  // Chunks processed and the total time they took, so one chunk costs 101 / 2 = 50.5 ms.
  ChunkRun run{2, 101.0};
  std::string text, next_text;
  bool fail_feed = false, fail_cut = false;

 private:
  int chunk_ms_ = 320;
  std::string lang_ = "ru";
};

class StreamWorkerTest : public ::testing::Test {
 protected:
  // The writer's callback stores into events_, which is declared before writer_ and state_ and so
  // outlives both.
  StreamWorkerTest() : writer_([this](std::string_view line) { events_.push_back(json::parse(line)); }) {
    state_ = std::make_unique<EngineState>("/pack", 1, writer_, clock_);
    auto asr = std::make_unique<ScriptedAsr>();
    asr_ = asr.get();
    MutexLock lock(state_->stream_asr_mu);
    state_->streaming_asr = std::move(asr);
  }
  void add_audio(uint64_t n) {
    MutexLock lock(state_->ring_mu);
    for (uint64_t i = 0; i < n; ++i) state_->ring.push(0.1f);
  }
  // The command runs on the test's own thread with stream_asr_mu held, so its events can be taken
  // as soon as it returns.
  std::vector<json> run(const json& cmd) {
    MutexLock lock(state_->stream_asr_mu);
    stream_command(*state_, cmd);
    return take();
  }
  std::vector<json> feed() {
    MutexLock lock(state_->stream_asr_mu);
    stream_feed(*state_, true);
    return take();
  }
  // Leaves the list empty, so each check sees only what came after the previous one.
  std::vector<json> take() { return std::exchange(events_, {}); }
  uint64_t read_pos() {
    MutexLock lock(state_->stream_asr_mu);
    return state_->stream_read_pos;
  }

  hv::testing::FakeClock clock_;
  std::vector<json> events_;
  EventWriter writer_;
  std::unique_ptr<EngineState> state_;
  // Borrowed: state_ owns the recogniser, and this pointer dangles once streaming_asr is reset.
  ScriptedAsr* asr_ = nullptr;
};

json error(const json& id, const char* code, const char* message) {
  return {{"event", "error"}, {"id", id}, {"code", code}, {"message", message}};
}

TEST_F(StreamWorkerTest, WithoutModelEveryCommandIsNotLoaded) {
  {
    MutexLock lock(state_->stream_asr_mu);
    state_->streaming_asr.reset();
  }
  for (const char* name : {"stream_begin", "stream_cut", "stream_end"}) {
    EXPECT_EQ(run({{"cmd", name}, {"id", name}}), std::vector<json>{error(name, "not_loaded", "asr_stream")});
  }
}

TEST_F(StreamWorkerTest, BeginClampsStartAndPicksChunk) {
  // A null here means that the key is left out of the command. With 640'000 samples written and
  // room for 480'000, the oldest one held is 640'000 - 480'000 = 160'000, so a start at 0 is moved
  // there.
  const struct { uint64_t total; json from; json chunk; uint64_t want_from; int want_chunk; } kCases[] = {
      // ring totals grow from case to case
      {10, nullptr, 100, 0, 320},            // unknown length: the default
      {10, nullptr, nullptr, 0, 320},
      {1'000, 5'000u, 80, 1'000, 80},        // a start in the future starts now
      {640'000, 0u, 1120, 160'000, 1120},    // older than the ring: the oldest held
      {640'000, 200'000u, 0, 200'000, 320},  // 0: the tracker's default
  };
  asr_->run = {0, 0};  // no measurement: the tracker's default stays 320
  uint64_t total = 0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.want_from);
    // Only the difference is added, because one ring serves all the cases. The subtraction is
    // unsigned, so totals in the table must not decrease.
    add_audio(c.total - total);
    total = c.total;
    json cmd = {{"cmd", "stream_begin"}, {"id", 4}};
    if (!c.from.is_null()) cmd["from"] = c.from;
    if (!c.chunk.is_null()) cmd["chunk_ms"] = c.chunk;
    const auto ev = run(cmd);
    ASSERT_GE(ev.size(), 1u);
    EXPECT_EQ(ev[0], (json{{"event", "stream"}, {"id", 4}, {"state", "begun"}, {"chunk_ms", c.want_chunk},
                           {"from", c.want_from}}));
    // No language is sent, so the prompt is the recogniser's fallback, 2.
    EXPECT_EQ(asr_->resets.back(), (std::pair<int, int64_t>{c.want_chunk, 2}));
  }
  // Each begin replaced the running stream: one reset each, and never an "ended".
  EXPECT_EQ(asr_->resets.size(), std::size(kCases));
  EXPECT_TRUE(state_->stream_active.load());
}

TEST_F(StreamWorkerTest, BeginFeedsAudioAlreadyHeld) {
  add_audio(5'000);
  asr_->next_text = "hi";
  const auto ev = run({{"cmd", "stream_begin"}, {"id", 1}, {"from", 1'000u}, {"lang", "ru"}});
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(asr_->resets.back().second, 1);
  // The begin itself pushes what the ring holds from the start position on: 5'000 - 1'000 samples.
  // That is why a partial follows the "begun" event without a separate feed.
  EXPECT_EQ(asr_->pushed, 4'000u);
  EXPECT_EQ(ev[1], (json{{"event", "partial"}, {"text", "hi"}, {"ms", 51.0}, {"chunk_ms", 320}, {"end", 5'000},
                         {"lang", "ru"}}));
  // The tracker gets the unrounded time per chunk, 50.5 / 320 = 0.158, while the event above shows
  // it rounded to 51.
  EXPECT_EQ(state_->rtf.rtf_text(), "160:-1.000 320:0.158 560:-1.000");
}

TEST_F(StreamWorkerTest, FeedWritesPartialOnlyWhenTextChanges) {
  run({{"cmd", "stream_begin"}});
  EXPECT_TRUE(feed().empty());  // no new samples
  add_audio(100);
  asr_->next_text = "a";
  EXPECT_EQ(feed().size(), 1u);
  add_audio(100);
  EXPECT_TRUE(feed().empty());  // same text
  asr_->run = {0, 0};
  asr_->next_text = "b";
  add_audio(100);
  EXPECT_TRUE(feed().empty());  // no chunk processed
  // All three batches count as read, also those that led to no event.
  EXPECT_EQ(read_pos(), 300u);
}

TEST_F(StreamWorkerTest, CutAndEnd) {
  EXPECT_EQ(run({{"cmd", "stream_cut"}, {"id", 1}}), std::vector<json>{error(1, "bad_request", "no stream")});
  const json ended = {{"event", "stream"}, {"id", 2}, {"state", "ended"}};
  EXPECT_EQ(run({{"cmd", "stream_end"}, {"id", 2}}), std::vector<json>{ended});  // idle still answers
  run({{"cmd", "stream_begin"}});
  add_audio(10);
  asr_->next_text = "x";
  // The cut feeds the ten waiting samples before it finishes the segment; otherwise the final
  // would lack "x" and end at 0.
  const auto cut = run({{"cmd", "stream_cut"}, {"id", 3}, {"seq", 9}});
  ASSERT_EQ(cut.size(), 1u);  // a cut never writes a partial
  const json want = {{"event", "final"}, {"id", 3},    {"seq", 9},      {"text", "final x"},
                     {"ms", 3.0},       {"end", 10}, {"lang", "ru"}};
  EXPECT_EQ(cut[0], want);
  // A failed cut reports its error but leaves the stream running, unlike a failure during a feed.
  asr_->fail_cut = true;
  EXPECT_EQ(run({{"cmd", "stream_cut"}, {"id", 4}}), std::vector<json>{error(4, "model_error", "cut broke")});
  EXPECT_TRUE(state_->stream_active.load());
  run({{"cmd", "stream_end"}});
  EXPECT_FALSE(state_->stream_active.load());
}

TEST_F(StreamWorkerTest, FallingBehindTheRingEndsTheStream) {
  run({{"cmd", "stream_begin"}});
  // One sample more than the ring holds, so sample 0, the next to be read, has been overwritten.
  add_audio(kRingLen + 1);
  EXPECT_EQ(feed(), std::vector<json>{error(nullptr, "too_old", "stream fell behind the 30 s buffer")});
  EXPECT_FALSE(state_->stream_active.load());
  // Nothing was consumed: the position stays where the stream fell behind.
  EXPECT_EQ(read_pos(), 0u);
  EXPECT_EQ(run({{"cmd", "stream_cut"}, {"id", 1}}), std::vector<json>{error(1, "bad_request", "no stream")});

  // A cut whose own feed falls behind still writes its final.
  run({{"cmd", "stream_begin"}, {"from", uint64_t{kRingLen + 1}}});
  add_audio(kRingLen + 1);
  const auto ev = run({{"cmd", "stream_cut"}, {"id", 2}});
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(ev[0]["code"], "too_old");
  EXPECT_EQ(ev[1]["event"], "final");
  EXPECT_FALSE(state_->stream_active.load());
}

TEST_F(StreamWorkerTest, RecogniserErrorDuringFeedEndsTheStream) {
  run({{"cmd", "stream_begin"}});
  asr_->fail_feed = true;
  add_audio(10);
  // The id is null because a feed answers no command.
  EXPECT_EQ(feed(), std::vector<json>{error(nullptr, "model_error", "feed broke")});
  EXPECT_FALSE(state_->stream_active.load());
}

TEST_F(StreamWorkerTest, WrongFieldTypesAreBadRequests) {
  // The message names the offending field. A negative start is refused although it is a number,
  // whereas one in the future is merely clamped.
  const struct { json cmd; const char* message; } kCases[] = {
      {{{"cmd", "stream_begin"}, {"from", -1}}, "from"},
      {{{"cmd", "stream_begin"}, {"chunk_ms", "320"}}, "chunk_ms"},
      {{{"cmd", "stream_begin"}, {"lang", 7}}, "lang"},
  };
  for (const auto& c : kCases) EXPECT_EQ(run(c.cmd), std::vector<json>{error(nullptr, "bad_request", c.message)});
  // The refused begins left no stream running.
  EXPECT_FALSE(state_->stream_active.load());
  // The cut needs a running stream here, as an idle one is answered with "no stream".
  run({{"cmd", "stream_begin"}});
  EXPECT_EQ(run({{"cmd", "stream_cut"}, {"seq", "one"}}), std::vector<json>{error(nullptr, "bad_request", "seq")});
}

}  // namespace
}  // namespace hv::vt
