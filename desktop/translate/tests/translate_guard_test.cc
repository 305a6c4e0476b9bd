#include "desktop/translate/translate_guard.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "desktop/audio/audio_globals.h"
#include "testing/fake_clock.h"
#include "testing/temp_dir.h"

namespace hv::translate {
namespace {

// Each pass of the guard runs the test's script for that second.
class GuardHost final : public TranslateHost {
 public:
  std::shared_ptr<platform::ShellApp> shell() override { return nullptr; }
  std::shared_ptr<const service::ApiClient> api() override { return nullptr; }
  Result<std::string, std::string> device_token() override { return Unexpected(std::string("not signed in")); }
  std::optional<CurrentTrSession> current_session() override { return std::nullopt; }
  std::filesystem::path data_dir() override { return dir.path(); }
  std::filesystem::path local_data_dir() override { return dir.path(); }
  std::filesystem::path program_dir() override { return dir.path(); }
  std::shared_ptr<video::SpeechSynth> speech() override { return nullptr; }
  Clock& clock() override { return fake_clock; }
  void sleep(Clock::Duration d) override {
    fake_clock.advance(d);
    on_second(++seconds);
  }

  hv::testing::TempDir dir;
  hv::testing::FakeClock fake_clock;
  int seconds = 0;
  std::function<void(int)> on_second;
};

// A session object for identity only: never used as a session.
std::shared_ptr<session::Session> session_token() {
  auto owner = std::make_shared<int>(0);
  return std::shared_ptr<session::Session>(owner, reinterpret_cast<session::Session*>(owner.get()));
}

TEST(TranslateGuard, TellsTheTranslatorOnceEachWayAndEndsWithTheTranslation) {
  GuardHost host;
  TranslateApp app(host);
  auto session = session_token();
  auto translator = std::make_shared<TranslatorInbox>();
  app.running.with([&](std::optional<RunningTranslator>& r) {
    auto handle_inbox = std::make_shared<TranslatorInbox>();
    r.emplace(RunningTranslator{TranslatorHandle(handle_inbox, std::thread([] {})),
                                std::make_shared<TranslatorSender>(translator), "s1", session, {}});
  });
  host.on_second = [&](int second) {
    if (second <= 3) audio::RENDER_GAPS.fetch_add(1);  // late ticks in seconds 1 to 3
    if (second == 40) app.running.with([](std::optional<RunningTranslator>& r) { r.reset(); });  // stopped
  };
  translate_guard_thread(session, app);
  EXPECT_EQ(host.seconds, 40);
  auto first = translator->receive_until(std::chrono::steady_clock::now());
  ASSERT_TRUE(first);
  EXPECT_TRUE(std::get<Strained>(*first).strained);
  auto second = translator->receive_until(std::chrono::steady_clock::now());
  ASSERT_TRUE(second);
  EXPECT_FALSE(std::get<Strained>(*second).strained);
  EXPECT_FALSE(translator->receive_until(std::chrono::steady_clock::now()));
}

TEST(TranslateGuard, EndsWhenTheSessionIsGone) {
  GuardHost host;
  TranslateApp app(host);
  auto session = session_token();
  std::weak_ptr<session::Session> weak = session;
  host.on_second = [&](int) { session.reset(); };
  translate_guard_thread(weak, app);
  EXPECT_EQ(host.seconds, 1);
}

}  // namespace
}  // namespace hv::translate
