#include "desktop/translate/translate_start.h"

#include <gtest/gtest.h>

#include <fstream>

#include "desktop/session/voice.h"
#include "desktop/translate/src/engine_supervisor.h"
#include "desktop/translate/src/pack_install.h"
#include "desktop/translate/pack_store.h"
#include "desktop/translate/tests/translate_fixture.h"
#include "desktop/update/version.h"
#include "testing/log_capture.h"

namespace hv::translate {
namespace {

using namespace std::chrono_literals;

constexpr const char* kTranslateStartSid = "AbCdEfGhIjKlMnOpQrStUv";

class TranslateStartTest : public ::testing::Test {
 protected:
  // A thread's end notifies the same object that the message waits use, so settled looks at the
  // thread count again whenever a thread finishes.
  TranslateStartTest() {
    app.spawn_translator = translators.spawn();
    app.on_thread_end = [this] { translators.changed.notify(); };
    host.set_current(CurrentTrSession{kTranslateStartSid, live.session});
    log_set_sink(logs);
  }
  // The stop comes before the pauses are released, so a thread that wakes finds the translation
  // already gone. The log sink goes last, so lines written during the stop still reach the
  // capture.
  ~TranslateStartTest() override {
    translate_stop(app);
    host.release_pauses();
    log_set_sink(nullptr);
  }
  // Tells a start that was kept from one that was given up: app.running holds a translator only in
  // the first case.
  bool recorded() { return app.running.with([](auto& r) { return r.has_value(); }); }
  // Waits until the start's own threads are done: what is left is the guard.
  bool settled(size_t guards) {
    return translators.changed.wait([&] { return app.live_threads() == guards; });
  }
  // Returns a copy made under the lock, so callers can loop over it while more messages arrive.
  std::vector<TranslatorMsg> received() {
    MutexLock lock(translators.mu);
    return translators.received;
  }
  // Keeps only the lines that begin with the translate target, so that exact comparisons are not
  // upset by what other parts log.
  std::vector<std::string> translate_logs() {
    std::vector<std::string> out;
    for (auto& line : logs->lines())
      if (line.starts_with(kTranslateLogTarget)) out.push_back(line);
    return out;
  }

  trtest::PackService pack_service;
  trtest::LiveSession live;
  trtest::LiveHost host{pack_service.client};
  trtest::TranslatorLog translators;
  std::shared_ptr<hv::testing::LogCapture> logs = std::make_shared<hv::testing::LogCapture>();
  // Declared last and so destroyed first: it is built on host, and its thread hook uses
  // translators.
  TranslateApp app{host};
};

TEST_F(TranslateStartTest, WithoutAPackRunsWithoutAnEngineAndTheSupervisorEndsQuietly) {
  translate_session_start(app, live.session, kTranslateStartSid);
  // Recorded, the room's choice answered, the supervisor's retry pause taken.
  ASSERT_TRUE(translators.changed.wait([&] {
    // The ServerState message and the recording in app.running come from different steps of the
    // start, so seeing the message alone is not enough.
    for (auto& m : received())
      if (std::holds_alternative<ServerState>(m)) return recorded();
    return false;
  }));
  ASSERT_TRUE(host.paused.wait([&] {
    // Searched rather than compared with the last entry, because the guard pauses on the same host
    // and may do so before or after the supervisor.
    auto p = host.pauses();
    return std::find(p.begin(), p.end(), Clock::Duration(30s)) != p.end();
  }));
  EXPECT_EQ(app.running.with([](auto& r) { return r ? r->session_id : ""; }), kTranslateStartSid);
  {
    // The lock ends with this block; received() further down takes the same mutex.
    MutexLock lock(translators.mu);
    ASSERT_EQ(translators.starts.size(), 1u);
    const TranslatorStart& start = translators.starts[0];
    EXPECT_FALSE(start.engine);
    EXPECT_TRUE(start.server);
    EXPECT_EQ(start.config, translator_config(tr_settings_default(), std::nullopt));
    EXPECT_EQ(start.version, update::kProgramVersion);
    EXPECT_EQ(start.dub, session::session_dub_queue(*live.session));  // the queue the voice step mixes
    EXPECT_EQ(start.clock, &host.clock());
  }
  ASSERT_TRUE(settled(1));  // the guard waits on its first pause
  // Read after settled, when the start's own threads have finished and can add no further request.
  // Default settings with no override tell the service false.
  EXPECT_EQ(nlohmann::json::parse(pack_service.service.requests().back().body), (nlohmann::json{{"server", false}}));
  // A missing pack is not a failure: no engine is announced as up or down, and nothing is logged.
  for (auto& m : received()) EXPECT_FALSE(std::holds_alternative<EngineUp>(m) || std::holds_alternative<EngineDown>(m));
  EXPECT_EQ(translate_logs(), std::vector<std::string>{});

  translate_stop(app);
  EXPECT_FALSE(recorded());
  EXPECT_EQ(translators.stops.load(), 1);
  // The guard is still held in its pause after the stop, so it can notice the end only once
  // released.
  host.release_pauses();
  EXPECT_TRUE(settled(0));  // the guard ends with the translation
}

TEST_F(TranslateStartTest, NothingStartsBeforeTheShell) {
  // With no shell the worker gives up before it spawns a translator, hence zero starts and not a
  // start followed by a stop.
  host.app = nullptr;
  translate_worker(app, live.session, kTranslateStartSid);
  EXPECT_EQ(translators.num_starts(), 0u);
  EXPECT_FALSE(recorded());
}

TEST_F(TranslateStartTest, PeersMutedDuringTheStartReachTheNewTranslator) {
  app.muted.with([](std::set<uint32_t>& m) { m.insert(3); });  // forgotten by the stop that begins the start
  // The hook runs inside the spawn, after the opening stop has cleared the set but before the
  // translator is recorded. Peer 5 therefore has no running translator to be told through, and the
  // start itself must pass it on.
  translators.on_start = [&] { app.muted.with([](std::set<uint32_t>& m) { m.insert(5); }); };
  translate_worker(app, live.session, kTranslateStartSid);
  ASSERT_TRUE(translators.changed.wait([&] {
    for (auto& m : received())
      if (std::holds_alternative<Mute>(m)) return true;
    return false;
  }));
  std::vector<uint32_t> muted;
  // Peer 3 in this list would mean that the opening stop had kept mutes from before the start.
  for (auto& m : received())
    if (auto* mute = std::get_if<Mute>(&m); mute && mute->muted) muted.push_back(mute->peer);
  EXPECT_EQ(muted, std::vector<uint32_t>{5});
}

TEST_F(TranslateStartTest, LeavingDuringTheStartReleasesTheTranslator) {
  // The session disappears while the translator is being spawned. The start has to look at the
  // current session again afterwards and stop what it just made, which gives one stop and nothing
  // recorded.
  translators.on_start = [&] { host.set_current(std::nullopt); };
  translate_worker(app, live.session, kTranslateStartSid);
  EXPECT_FALSE(recorded());
  EXPECT_EQ(translators.stops.load(), 1);
  // A new start replaces a translator of another session.
  host.set_current(CurrentTrSession{kTranslateStartSid, live.session});
  translators.on_start = nullptr;
  translate_worker(app, live.session, kTranslateStartSid);
  translate_worker(app, live.session, kTranslateStartSid);
  // The first start was abandoned and stopped. The second was kept until the third replaced it,
  // which makes three starts and two stops, with the third still running.
  EXPECT_EQ(translators.num_starts(), 3u);
  EXPECT_EQ(translators.stops.load(), 2);
  EXPECT_TRUE(recorded());
}

TEST_F(TranslateStartTest, RefusedTranslatorEndsTheStart) {
  translators.refuse = true;
  translate_worker(app, live.session, kTranslateStartSid);
  EXPECT_FALSE(recorded());
  // The refusal comes before the supervisor and the guard are started, so no thread is left to
  // wait for.
  EXPECT_EQ(app.live_threads(), 0u);
  EXPECT_TRUE(translate_logs().size() == 1 &&
              translate_logs()[0] == std::string(kTranslateLogTarget) + " translator not started: translator thread");
}

TEST_F(TranslateStartTest, EngineThatCannotStartIsReportedToTheTranslator) {
  host.pack_key_line = pack_service.key.public_line();
  pack_service.publish(1, {{"vad/silero_vad.onnx", "model"}});
  host.set_current(std::nullopt);  // the install starts nothing
  std::atomic<bool> cancel{false};
  ASSERT_TRUE(install_language_pack(app, host.pack_key(), cancel, nullptr));
  host.set_current(CurrentTrSession{kTranslateStartSid, live.session});
  // An engine inside the pack folder is refused before anything runs: the
  // pack would open the program's folder.
  host.program = packs_dir(app) / "bin";
  std::filesystem::create_directories(host.program);
  std::ofstream(host.program / "halvern-voice-translate") << "";

  translate_worker(app, live.session, kTranslateStartSid);
  // (The supervisor's retry 30 s later fails the same way.)
  EXPECT_TRUE(logs->contains(kTranslateLogTarget, "translate engine not started (sandbox_error): policy: "
                                                  "the language pack folder would open more than the pack"));
  // The translator is already running without an engine, so the failure reaches it as a message
  // carrying the short code, while the log holds the full text.
  ASSERT_TRUE(translators.changed.wait([&] {
    for (auto& m : received())
      if (auto* down = std::get_if<EngineDown>(&m)) return down->reason == "sandbox_error";
    return false;
  }));
  MutexLock lock(translators.mu);
  EXPECT_FALSE(translators.starts[0].engine);
}

// The set is cleared even when there is no translator to stop, so an old mute cannot carry over
// into the next translation.
TEST_F(TranslateStartTest, StopWithNothingRunningForgetsTheMutedPeers) {
  app.muted.with([](std::set<uint32_t>& m) { m.insert(3); });
  translate_stop(app);
  EXPECT_TRUE(app.muted.get().empty());
}

}  // namespace
}  // namespace hv::translate
