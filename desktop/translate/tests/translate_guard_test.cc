/*
 * Runs the guard loop directly on the test's thread, with the host's fake pauses standing in for
 * seconds. A script run in each pause raises the gap counter or ends the translation or session,
 * and the loop's messages are read from the inbox after it returns.
 */
#include "desktop/translate/src/translate_guard.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "desktop/audio/audio_globals.h"
#include "desktop/translate/tests/tr_test_host.h"

namespace hv::translate {
namespace {

using trtest::session_token;

TEST(TranslateGuard, TellsTheTranslatorOnceEachWayAndEndsWithTheTranslation) {
  trtest::TrTestHost host;
  TranslateApp app(host);
  auto session = session_token();
  auto translator = std::make_shared<TranslatorInbox>();
  trtest::set_running(app, session, translator);
  // Gaps in three seconds running bring one Strained{true}, and the quiet seconds after them one
  // Strained{false}. The guard notices the stopped translation right after pause 40.
  host.on_sleep = [&](int second) {
    if (second <= 3) audio::RENDER_GAPS.fetch_add(1);  // late ticks in seconds 1 to 3
    if (second == 40) app.running.with([](std::optional<RunningTranslator>& r) { r.reset(); });  // stopped
  };
  translate_guard_thread(session, app);
  EXPECT_EQ(host.sleeps, 40);
  auto first = translator->receive_until(std::chrono::steady_clock::now());
  ASSERT_TRUE(first);
  EXPECT_TRUE(std::get<Strained>(*first).strained);
  auto second = translator->receive_until(std::chrono::steady_clock::now());
  ASSERT_TRUE(second);
  EXPECT_FALSE(std::get<Strained>(*second).strained);
  EXPECT_FALSE(translator->receive_until(std::chrono::steady_clock::now()));
}

TEST(TranslateGuard, EndsWhenTheSessionIsGone) {
  trtest::TrTestHost host;
  TranslateApp app(host);
  auto session = session_token();
  std::weak_ptr<session::Session> weak = session;
  // Drops the last owner, so the guard's weak pointer finds nothing after its first pause.
  host.on_sleep = [&](int) { session.reset(); };
  translate_guard_thread(weak, app);
  EXPECT_EQ(host.sleeps, 1);
}

}  // namespace
}  // namespace hv::translate
