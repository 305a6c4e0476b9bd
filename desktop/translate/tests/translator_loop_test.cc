/*
 * Checks the translator's message loop from two sides. Some tests spawn the real thread, post
 * through the handle's sender and drop the handle to wait for the thread; these cover shutdown and
 * the sweep that needs no message. The others give a TranslatorBed one message at a time and then
 * look at the translator's state, the statuses it emitted and the messages it sent. In the table
 * tests each case builds its own bed or links a new engine, so no case depends on the one before
 * it.
 */
#include <gtest/gtest.h>

#include "desktop/translate/tests/translator_fixture.h"
#include "testing/notifier.h"
#include "testing/log_capture.h"

namespace hv::translate {
namespace {

using namespace std::chrono_literals;
using trtest::FakePeer;
using trtest::TranslatorBed;

EngineOutput engine_event(EngineEvent e) { return EngineOutput{std::move(e)}; }

TEST(TranslatorLoopTest, ShutdownEndsTheLoopAfterTheItemsBeforeIt) {
  auto output = std::make_shared<trtest::RecordingOutput>();
  auto dub = std::make_shared<session::DubQueue>();
  session::dub_push(*dub, 3, std::vector<float>(960, 0.1f), 1.0f);
  TranslatorStart start;
  start.output = output;
  start.speech = std::make_shared<testing::FakeSpeechSynth>();
  start.dub = dub;
  auto spawned = translator_spawn(std::move(start));
  ASSERT_TRUE(spawned);
  // Held in an optional so that the test decides when the handle goes, while the sender taken from
  // it lives on.
  std::optional<TranslatorHandle> handle;
  handle.emplace(std::move(*spawned));
  auto sender = handle->sender();
  ASSERT_TRUE(sender->post(Strained{true}));
  ASSERT_TRUE(sender->post(Shutdown{}));
  // Taken or refused, depending on whether the loop has reached the shutdown
  // yet; it is never handled either way.
  (void)sender->post(Strained{false});
  handle.reset();  // waits for the thread
  EXPECT_FALSE(sender->post(Strained{true}));

  // Two statuses are the proof of the order: the first comes from the start without an engine, the
  // second from Strained{true}. A third would mean that the item after Shutdown was handled.
  ASSERT_EQ(output->statuses.size(), 2u);
  EXPECT_EQ(output->statuses[0].engine, "no_pack");
  EXPECT_FALSE(output->statuses[0].strained);
  EXPECT_TRUE(output->statuses[1].strained);
  EXPECT_FALSE(session::dub_has_clips(*dub));
}

// An engine that, when released, tries to reach the translator as the end of
// its output would.
class EndingEngine final : public trtest::ScriptedEngine {
 public:
  // Runs when the last reference goes. The members still exist while this body runs, so the sender
  // can be used; the result goes into a shared flag because the engine itself is gone when the
  // test reads it.
  ~EndingEngine() override { *reached = sender->post(EngineOutput{EngineEnd{}}); }
  std::shared_ptr<TranslatorSender> sender;
  // Starts as true, so the test also fails when the engine is never released.
  std::shared_ptr<bool> reached = std::make_shared<bool>(true);
};

TEST(TranslatorLoopTest, TheEnginesEndAfterShutdownFindsTheTranslatorGone) {
  TranslatorStart start;
  start.output = std::make_shared<trtest::RecordingOutput>();
  start.speech = std::make_shared<testing::FakeSpeechSynth>();
  auto engine = std::make_shared<EndingEngine>();
  const std::shared_ptr<bool> reached = engine->reached;
  start.engine = engine;
  auto spawned = translator_spawn(std::move(start));
  ASSERT_TRUE(spawned);
  std::optional<TranslatorHandle> handle;
  handle.emplace(std::move(*spawned));
  // The sender exists only once the translator is spawned, so the engine gets it afterwards.
  engine->sender = handle->sender();
  engine.reset();  // the translator holds the last reference
  handle.reset();
  EXPECT_FALSE(*reached);
}

// Lines shown by a translator on its own thread.
class SharedLines final : public TranslatorOutput {
 public:
  void tr_line(const TrLine& line) override {
    {
      MutexLock lock(mu_);
      lines_.push_back(line);
    }
    // Sent after mu_ is released, because the waiter's condition takes mu_ itself through count()
    // or any_spoken().
    changed.notify();
  }
  void tr_status(const TrStatus&) override {}
  void app_data_send(Bytes) override {}
  size_t count() {
    MutexLock lock(mu_);
    return lines_.size();
  }
  bool any_spoken() {
    MutexLock lock(mu_);
    return std::any_of(lines_.begin(), lines_.end(), [](const TrLine& l) { return l.spoken; });
  }
  testing::Notifier changed;

 private:
  Mutex mu_;
  // One entry for each tr_line call, so a caption shown again with new text or as spoken adds
  // another entry.
  std::vector<TrLine> lines_ GUARDED_BY(mu_);
};

// The end-to-end tests wait for engine events that their engine's reader
// thread posts at any moment: one posted after a wait ended is handed over by
// settle's drain, and must be seen there as well as through handle.
TEST(TranslatorLoopTest, TheBedShowsEveryMessageWhicheverCallHandsItOver) {
  TranslatorBed bed;
  std::vector<size_t> seen;  // the variant index of each message shown
  bed.on_handle = [&](const TranslatorMsg& m) { seen.push_back(m.index()); };
  bed.handle(Strained{true});
  ASSERT_TRUE(bed.inbox->post(engine_event(EngineLoaded{})));  // after the wait: settle drains it
  // Queued as a worker, so this event is posted only while settle is at work, later than the one
  // above.
  bed.workers.push_back({"poster", [&] { (void)bed.inbox->post(engine_event(EngineEnd{})); }});
  bed.settle();
  // The indexes are taken from sample messages, so the test does not depend on the order of the
  // variant's alternatives.
  const size_t kStrained = TranslatorMsg(Strained{}).index(), kEngine = TranslatorMsg(EngineOutput{}).index();
  EXPECT_EQ(seen, (std::vector<size_t>{kStrained, kEngine, kEngine}));
  EXPECT_EQ(bed.t->status.engine, "restarting");  // the translator handled them too
}

TEST(TranslatorLoopTest, WaitingLinesAreSweptWithoutInboxItems) {
  // Declared before the handle, so on an early return the translator's thread ends before the
  // clock it points to goes.
  testing::FakeClock clock;
  auto output = std::make_shared<SharedLines>();
  auto engine = std::make_shared<trtest::ScriptedEngine>();  // only the translator's thread touches it
  TranslatorStart start;
  start.config = TranslatorBed::voice_config();
  start.output = output;
  start.engine = engine;
  start.speech = std::make_shared<testing::FakeSpeechSynth>();
  start.clock = &clock;
  // Reports the worker as started but never runs its body, so no server result arrives and only
  // the local translation can be spoken.
  start.start_worker = [](const std::string&, std::function<void()>) { return true; };  // held forever
  auto spawned = translator_spawn(std::move(start));
  ASSERT_TRUE(spawned);
  std::optional<TranslatorHandle> handle;
  handle.emplace(std::move(*spawned));
  auto sender = handle->sender();

  // Member 7 translates on the server; its caption's local translation waits 800 ms.
  FakePeer peer(7);
  sender->post(Joined{1, 1});
  sender->post(peer.hello());
  sender->post(peer.envelope(TrServer{true}));
  sender->post(peer.envelope(Caption{1, "en", "hello world", true, 0}));
  // Answers request 1: request numbers start at 1, and this caption's translation is the first
  // request.
  sender->post(EngineOutput{EngineMt{1, {"привет мир"}}});
  // The caption must be taken in before the clock moves. The fake clock advances only once, so a
  // wait of 800 ms that began after that would never run out.
  ASSERT_TRUE(output->changed.wait([&] { return output->count() > 0; }));  // the line, not final yet
  EXPECT_FALSE(output->any_spoken());
  clock.advance(800ms);  // nothing more is posted: only the loop's own sweep can speak it
  EXPECT_TRUE(output->changed.wait([&] { return output->any_spoken(); }));
  handle.reset();
}

TEST(TranslatorLoopTest, EngineStateFollowsTheEngineLink) {
  TranslatorBed bed(TranslatorBed::voice_config(), /*with_engine=*/false);
  // No message has been handled yet, so the first status has to be asked for.
  status_refresh(*bed.t);
  EXPECT_EQ(bed.output->statuses.back().engine, "no_pack");
  bed.handle(EngineUp{std::make_shared<trtest::ScriptedEngine>()});
  EXPECT_EQ(bed.output->statuses.back().engine, "ready");

  // Only a known reason is shown as it is: "sandbox_error" stays, while "launch failed" and an
  // empty reason both become "error".
  const struct {
    const char* reason;
    const char* shown;
  } kDown[] = {{"sandbox_error", "sandbox_error"}, {"launch failed", "error"}, {"", "error"}};
  for (const auto& c : kDown) {
    SCOPED_TRACE(c.reason);
    // The EngineDown of the case before released its engine, so each case links a new one.
    bed.handle(EngineUp{std::make_shared<trtest::ScriptedEngine>()});
    bed.handle(EngineDown{c.reason});
    EXPECT_EQ(bed.output->statuses.back().engine, c.shown);
    EXPECT_FALSE(bed.t->engine);
  }
}

TEST(TranslatorLoopTest, EngineErrors) {
  // None of these errors carries a request id, so they concern the engine as a whole. The code and
  // the text decide: a missing model ends the link, unless the text names the streaming model,
  // which only moves recognition to "classic". Another code changes nothing.
  const struct {
    const char* name;
    EngineError error;
    const char* engine;  // status afterwards
    bool link_kept;
    const char* asr;
    bool statuses_emitted;
  } kCases[] = {
      {"pack error", {std::nullopt, "model_missing", "asr/other.onnx missing"}, "pack_error", false, "", true},
      {"streaming model", {std::nullopt, "model_missing", "asr/nemotron-streaming/enc.onnx"}, "ready", true, "classic",
       true},
      {"other model error without id", {std::nullopt, "model_error", "out of memory"}, "ready", true, "", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    TranslatorBed bed;
    request_register(*bed.t, ClassicAsr{1, true});
    bed.handle(engine_event(c.error));
    EXPECT_EQ(bed.t->status.engine, c.engine);
    EXPECT_EQ(bed.t->engine != nullptr, c.link_kept);
    EXPECT_EQ(bed.t->status.asr, c.asr);
    // The request registered above shows what happens to pending ones: it stays while the engine
    // is linked and is forgotten with the link, as no answer can come any more.
    EXPECT_EQ(bed.t->requests.size(), c.link_kept ? 1u : 0u);
    EXPECT_EQ(!bed.output->statuses.empty(), c.statuses_emitted);
  }
}

TEST(TranslatorLoopTest, EndOfEngineOutputRestartsAndForgetsRequests) {
  TranslatorBed bed;
  request_register(*bed.t, ClassicAsr{1, true});
  bed.handle(engine_event(EngineEnd{}));
  EXPECT_EQ(bed.output->statuses.back().engine, "restarting");
  EXPECT_FALSE(bed.t->engine);
  EXPECT_TRUE(bed.t->requests.empty());
}

TEST(TranslatorLoopTest, PendingRequestsKeepTheNewest256) {
  TranslatorBed bed;
  // Registers requests 1 to 257, one more than is kept, so exactly the oldest, number 1, is
  // dropped.
  for (int i = 0; i < 257; ++i) request_register(*bed.t, ClassicAsr{1, false});
  EXPECT_EQ(bed.t->requests.size(), 256u);
  EXPECT_FALSE(bed.t->requests.contains(1));
  EXPECT_TRUE(bed.t->requests.contains(2));
  EXPECT_TRUE(bed.t->requests.contains(257));
}

TEST(TranslatorLoopTest, StrainedChangesAloneEmitAndEmptyTheDub) {
  TranslatorBed bed;
  session::dub_push(*bed.dub, 3, std::vector<float>(960, 0.1f), 1.0f);
  // Repeats the state the translator starts in, so it is no change: no status, and the waiting
  // clip stays.
  bed.handle(Strained{false});
  EXPECT_TRUE(bed.output->statuses.empty());
  EXPECT_TRUE(session::dub_has_clips(*bed.dub));
  bed.handle(Strained{true});
  ASSERT_EQ(bed.output->statuses.size(), 1u);
  EXPECT_TRUE(bed.output->statuses[0].strained);
  EXPECT_FALSE(session::dub_has_clips(*bed.dub));
}

TEST(TranslatorLoopTest, RetuneSendsWantAndServerOnlyWhenTheyChange) {
  const auto base = TranslatorBed::voice_config();
  auto gain = base;
  gain.voice_gain = 0.5f;
  auto subtitles = base;
  subtitles.mode = TrMode::kSubtitles;
  auto off = base;
  off.mode = TrMode::kOff;
  auto server = base;
  server.server = true;
  // Each row changes one field of the base config. A new mode sends Want and empties the dub; the
  // gain does neither. The server row sends false although the config asks for true, because the
  // outcome is announced, not the wish, and no ServerState has said that the server can be used.
  const struct {
    const char* name;
    TrConfig next;
    std::vector<Msg> sent;
    bool dub_kept;
  } kCases[] = {
      {"gain only", gain, {}, true},
      {"voice to subtitles", subtitles, {Want{{"ru"}}}, false},
      {"off", off, {Want{{}}}, false},
      {"server wanted but not usable", server, {TrServer{false}}, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    TranslatorBed bed(base);
    bed.join();
    session::dub_push(*bed.dub, 3, std::vector<float>(960, 0.1f), 1.0f);
    // Drops the statuses of the join, so the count below is that of the retune alone: one, even
    // when nothing is sent to the peers.
    bed.output->statuses.clear();
    bed.handle(Retune{c.next});
    std::vector<Msg> sent;
    for (auto& m : bed.sent()) sent.push_back(m.msg);
    EXPECT_EQ(sent, c.sent);
    EXPECT_EQ(bed.output->statuses.size(), 1u);
    EXPECT_EQ(session::dub_has_clips(*bed.dub), c.dub_kept);
    EXPECT_EQ(bed.t->config, c.next);
  }
}

TEST(TranslatorLoopTest, ServerStateAnnouncesOnlyAChangeOfTheOutcome) {
  auto config = TranslatorBed::voice_config();
  config.server = true;
  TranslatorBed bed(config);
  bed.join();
  // The server is wanted but cannot be used, so the outcome stays off: the peers hear nothing and
  // only the note changes.
  bed.handle(ServerState{"No connection", false});
  EXPECT_TRUE(bed.sent().empty());
  EXPECT_EQ(bed.output->statuses.back().note, "No connection");
  // Now wish and availability agree, so the outcome turns on, is announced once, and the old note
  // is cleared.
  bed.handle(ServerState{"", true});
  auto sent = bed.sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].msg, Msg(TrServer{true}));
  EXPECT_TRUE(bed.output->statuses.back().server_on);
  EXPECT_EQ(bed.output->statuses.back().note, "");
}

TEST(TranslatorLoopTest, StatusListsCapableAndServerPeersInOrder) {
  TranslatorBed bed;
  bed.join(1);
  FakePeer p9(9), p4(4);
  // Member 9 greets before member 4, yet the status lists 4 first: the order is by member id, not
  // by arrival.
  bed.handle(p9.hello());
  bed.handle(p4.hello());
  bed.handle(p9.envelope(TrServer{true}));
  const TrStatus& s = bed.output->statuses.back();
  EXPECT_EQ(s.capable_peers, (std::vector<uint32_t>{4, 9}));
  EXPECT_EQ(s.server_peers, (std::vector<uint32_t>{9}));
  EXPECT_TRUE(s.voice);
}

}  // namespace
}  // namespace hv::translate
