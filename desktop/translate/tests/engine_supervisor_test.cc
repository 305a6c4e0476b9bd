/*
 * Runs the supervisor thread function against a test host that adds up the time it was asked to
 * sleep, and checks when the supervisor gives up and how often it restarts the engine. One test
 * calls the function directly, in states where no restart can follow. The other launches the built
 * engine, makes it quit again and again, and follows the messages that reach the translator's
 * inbox. Log lines are caught by a sink that each test sets and takes away again.
 */
#include "desktop/translate/src/engine_supervisor.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <thread>

#include "desktop/translate/src/engine_link.h"
#include "desktop/translate/rules/engine_spawn_spec.h"
#include "desktop/translate/pack_store.h"
#include "desktop/update/build_settings.h"
#include "testing/update/sig_fixtures.h"
#include "testing/desktop/child_process.h"
#include "desktop/translate/tests/test_pack.h"
#include "desktop/translate/tests/tr_test_host.h"
#include "testing/log_capture.h"

namespace hv::translate {
namespace {

namespace fs = std::filesystem;
using std::chrono::steady_clock;

// A host trusting its own pack key, with the build's engine as its program.
struct SupervisedHost : trtest::TrTestHost {
  SupervisedHost() {
    pack_key_line = key.public_line();
    // The host is given the folder that holds the engine binary, not the binary's own path.
    program = fs::path(HV_VT_PROGRAM).parent_path();
  }
  update::testing::SecurityKey key;
};

using trtest::session_token;
// The inbox made here is read by no test; it just fills the running entry, so messages under test
// arrive in a separate inbox.
void set_running(TranslateApp& app, std::shared_ptr<session::Session> session) {
  trtest::set_running(app, std::move(session), std::make_shared<TranslatorInbox>());
}

// The engine's test models as a signed pack in the host's pack folder.
void install_test_pack(SupervisedHost& host, TranslateApp& app) {
  trtest::write_test_pack(HV_VT_MODELS_DIR, packs_dir(app), host.key);
}

// Empty once 30 seconds pass without a message, which ends the loop in the restart test instead of
// hanging it.
std::optional<TranslatorMsg> next(TranslatorInbox& inbox) {
  return inbox.receive_until(steady_clock::now() + std::chrono::seconds(30));
}

TEST(EngineSupervisor, EndsQuietlyWhenThereIsNothingToRestart) {
  enum class Running { kNone, kOtherSession, kThisSessionNoPack };
  for (Running running : {Running::kNone, Running::kOtherSession, Running::kThisSessionNoPack}) {
    SupervisedHost host;
    TranslateApp app(host);
    auto session = session_token();
    if (running == Running::kOtherSession) set_running(app, session_token());
    if (running == Running::kThisSessionNoPack) set_running(app, session);
    auto log = std::make_shared<hv::testing::LogCapture>();
    log_set_sink(log);
    auto translator = std::make_shared<TranslatorInbox>();
    // Called on the test's own thread, so it has returned before the checks below. The null first
    // argument means there is no earlier engine to listen to.
    engine_supervisor_thread(nullptr, std::make_shared<TranslatorSender>(translator), session, app);
    log_set_sink(nullptr);
    // One gap is waited out even when nothing is restarted: the decision comes after the sleep.
    EXPECT_EQ(host.slept, kEngineRestartGap) << int(running);
    // A deadline of now does not wait; it just shows whether a message is already queued.
    EXPECT_FALSE(translator->receive_until(steady_clock::now())) << int(running);
    EXPECT_TRUE(log->lines().empty()) << int(running);
  }
}

TEST(EngineSupervisor, RestartsTheEngineThreeTimes) {
  SupervisedHost host;
  TranslateApp app(host);
  install_test_pack(host, app);
  auto session = session_token();
  set_running(app, session);
  auto first_events = std::make_shared<TranslatorInbox>();
  auto first = translate_engine_launch(HV_VT_PROGRAM, packs_dir(app), host.data_dir(), first_events);
  // A launch can fail where the sandbox is not available. That is a failure under CI and a skip
  // elsewhere.
  if (!first) {
    if (::hv::testing::under_ci()) FAIL() << first.error().second;
    GTEST_SKIP() << "no sandbox here: " << first.error().second;
  }
  auto log = std::make_shared<hv::testing::LogCapture>();
  log_set_sink(log);
  auto translator = std::make_shared<TranslatorInbox>();
  // The thread gets a weak pointer, so the local session has to stay alive until the join for
  // restarts to go on.
  std::thread supervisor(engine_supervisor_thread, first_events, std::make_shared<TranslatorSender>(translator),
                         std::weak_ptr<session::Session>(session), std::ref(app));

  // Holds the newest engine beyond the message that brought it, since its link is still used to
  // make it quit.
  std::shared_ptr<TranslateEngine> engine;
  int ups = 0, ends = 0;
  engine_cmd_quit(**first);  // the first engine stops
  while (auto msg = next(*translator)) {
    if (auto* up = std::get_if<EngineUp>(&*msg)) {
      ++ups;
      engine = up->engine;
      // Each new engine answers, then stops in its turn.
      auto ready = next(*translator);
      ASSERT_TRUE(ready);
      EXPECT_TRUE(std::holds_alternative<EngineReady>(std::get<EngineOutput>(*ready).event));
      engine_cmd_quit(static_cast<LocalEngine&>(*engine).link());
    } else if (auto* out = std::get_if<EngineOutput>(&*msg); out && std::holds_alternative<EngineEnd>(out->event)) {
      // The first engine and its three successors make four ends but three ups. No message follows
      // the fourth end, so waiting for one would cost the full 30 seconds.
      if (++ends == 4) break;
    }
  }
  // Joined before the counts are checked, so the sleep total and the log are complete.
  supervisor.join();
  log_set_sink(nullptr);
  EXPECT_EQ(ups, 3);
  EXPECT_EQ(ends, 4);
  EXPECT_FALSE(translator->receive_until(steady_clock::now()));
  EXPECT_EQ(host.slept, 3 * kEngineRestartGap) << "each restart waits out its 30 s";
  EXPECT_TRUE(log->contains(kTranslateLogTarget, "translate engine restarted (3)"));
  EXPECT_TRUE(log->contains(kTranslateLogTarget, "translate engine stopped 3 times: not restarted again in this session"));
}

}  // namespace
}  // namespace hv::translate
