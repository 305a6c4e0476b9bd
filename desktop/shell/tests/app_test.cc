/*
 * Tests App as the holder of the shell's shared values: what its accessors answer when something
 * is missing, that its shell handle is set once, and that settings and threads belong to one App
 * and end with it. The apps come from make_test_app, so each test starts with fresh ones. The last
 * two tests check free helpers for time, random hex and Windows paths.
 */
#include "desktop/shell/app.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "base/json_reader.h"
#include "desktop/shell/apply_settings.h"

#include "desktop/shell/tests/shell_fixture.h"
#include "platform/webview/headless_shell.h"
#include "testing/fake_clock.h"

namespace hv::shell {
namespace {

using namespace std::chrono_literals;

TEST(AppTest, AccessorsSayWhatIsMissing) {
  testing::TestApp t = testing::make_test_app();
  auto token = app_device_token(*t.app);
  ASSERT_FALSE(token.ok());
  EXPECT_EQ(token.error(), "signed_out");
  t.app->device_token.set(DeviceTokenRecord{"tok", "Ada", "ada"});
  EXPECT_EQ(app_device_token(*t.app).value_or(""), "tok");
  t.app->device_token.set(std::nullopt);  // sign-out
  EXPECT_EQ(app_device_token(*t.app).error(), "signed_out");
  auto s = app_session(*t.app);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "not in a session");
}

TEST(AppTest, TheShellHandleIsSetOnce) {
  testing::TestApp t = testing::make_test_app();
  EXPECT_EQ(t.app->handle(), nullptr);
  platform::HeadlessShell a, b;
  auto first = a.build({}, {});
  auto second = b.build({}, {});
  t.app->set_handle(*first);
  // Has no effect: the handle set first stays.
  t.app->set_handle(*second);
  EXPECT_EQ(t.app->handle(), *first);
}

// What start-up and the settings set are each App's own: two in one process
// (tests, the development session) do not reach into each other, and each
// one's threads end with it.
TEST(AppTest, TwoAppsKeepTheirOwnValuesAndThreads) {
  Settings quiet = settings_default(), loud = settings_default();
  quiet.talk_duck_db = 6;
  quiet.veil_on = true;
  quiet.veil = {"slack"};
  loud.talk_duck_db = 18;
  // With the veil off its list stays in the settings but out of veil_rules, so turning it on later
  // brings "zoom" back.
  loud.veil_on = false;
  loud.veil = {"zoom"};
  testing::TestApp a = testing::make_test_app(quiet);
  testing::TestApp b = testing::make_test_app(loud);
  EXPECT_EQ(a.app->talk_duck_db->load(), 6u);
  EXPECT_EQ(b.app->talk_duck_db->load(), 18u);
  EXPECT_EQ(a.app->veil_rules.get(), std::vector<std::string>{"slack"});
  EXPECT_TRUE(b.app->veil_rules.get().empty()) << "its veil is off";
  ASSERT_TRUE(apply_settings(*b.app, *json_read(R"({"talk_duck_db":12,"veil_on":true})")).ok());
  EXPECT_EQ(b.app->talk_duck_db->load(), 12u);
  EXPECT_EQ(b.app->veil_rules.get(), std::vector<std::string>{"zoom"});
  EXPECT_EQ(a.app->talk_duck_db->load(), 6u);
  EXPECT_EQ(a.app->veil_rules.get(), std::vector<std::string>{"slack"});
  // The open door is one App's: another App's quit would not close it.
  a.app->door_open->store(true);
  EXPECT_FALSE(b.app->door_open->load());

  // A thread of each waits on App's own sleep; dropping one App ends its
  // thread at once and leaves the other's running.
  std::atomic<bool> a_ended{false}, b_ended{false};
  // app is bound to the App object and not to the pointer, so the thread can still use it while
  // reset() ends the App.
  ASSERT_TRUE(a.app->threads.spawn("t-a", [&app = *a.app, &a_ended] {
    app.ports.sleep(1h);
    a_ended = true;
  }));
  ASSERT_TRUE(b.app->threads.spawn("t-b", [&app = *b.app, &b_ended] {
    app.ports.sleep(1h);
    b_ended = true;
  }));
  a.app.reset();
  // Checked without waiting, so reset() must have cut the one-hour sleep short and let the thread
  // finish before it returned.
  EXPECT_TRUE(a_ended.load());
  EXPECT_FALSE(b_ended.load());
  EXPECT_EQ(b.app->threads.running(), 1u);
  b.app.reset();
  EXPECT_TRUE(b_ended.load());
}

TEST(AppTest, Helpers) {
  hv::testing::FakeClock clock;
  clock.set_wall(Clock::WallTime(1234567ms));
  EXPECT_EQ(now_unix_ms(clock), 1234567u);
  clock.set_wall(Clock::WallTime(1000ms));  // a clock set back goes back
  EXPECT_EQ(now_unix_ms(clock), 1000u);
  // A time before 1970 gives 0; converted to an unsigned number as it is, -5 would become a huge
  // one.
  clock.set_wall(Clock::WallTime(-5ms));
  EXPECT_EQ(now_unix_ms(clock), 0u);
  // Fifty draws, because a byte below 16 needs a leading zero to fill two digits and a single draw
  // would seldom show it.
  for (int i = 0; i < 50; ++i) {
    const std::string h = random_hex_byte();
    ASSERT_EQ(h.size(), 2u);
    EXPECT_NE(std::string("0123456789abcdef").find(h[0]), std::string::npos) << h;
    EXPECT_NE(std::string("0123456789abcdef").find(h[1]), std::string::npos) << h;
  }
}

TEST(AppTest, PathSimplify) {
  const std::string long_path = "\\\\?\\C:\\" + std::string(258, 'a');  // 261 characters after the prefix
  const struct {
    std::string in, want;
  } kCases[] = {
      {"\\\\?\\C:\\Users\\ada\\Music\\x.wav", "C:\\Users\\ada\\Music\\x.wav"},
      {"\\\\?\\UNC\\server\\share\\x", "\\\\?\\UNC\\server\\share\\x"},
      {"\\\\?\\C:\\dir\\CON\\x", "\\\\?\\C:\\dir\\CON\\x"},
      {"\\\\?\\C:\\dir\\com1.txt", "\\\\?\\C:\\dir\\com1.txt"},
      {"\\\\?\\C:\\dir\\console", "C:\\dir\\console"},
      {long_path, long_path},
      {"\\\\?\\C:\\" + std::string(257, 'a'), "C:\\" + std::string(257, 'a')},
      {"/home/ada/Music/x.wav", "/home/ada/Music/x.wav"},
      {"", ""},
  };
  for (const auto& c : kCases) EXPECT_EQ(path_simplify(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace hv::shell
