/*
 * Tests how the program starts: which mode the command line selects, how startup_fixups repairs
 * settings, and what app_main does from start to exit. The AppMainTest cases call app_main on a
 * headless shell, with the credential store and keys of the fixture. Bundles made in one test
 * share these and the data folder, so two of them behave like two starts on one computer. app_main
 * does not return while its main window is open, so the test of a running program gives it a
 * second thread.
 */
#include "desktop/shell/app_main.h"

#include <gtest/gtest.h>

#include <thread>

#include "base/file_io.h"
#include "desktop/shell/applog.h"
#include "desktop/shell/device_token.h"
#include "desktop/shell/tests/shell_fixture.h"
#include "platform/webview/headless_shell.h"
#include "testing/desktop/child_process.h"
#include "testing/log_capture.h"
#include "testing/relay/relay_test_net.h"
#include "testing/test_sid.h"

namespace hv::shell {
namespace {

using namespace std::chrono_literals;
using Kind = StartMode::Kind;

using hv::testing::kTestSid;
const std::string kLink = "halvern-session://join/" + kTestSid;

// The first option that selects a mode decides: "-h" before "--bogus" gives help, while "--bogus"
// before "--help" is a bad option. The two installer modes count only right after the program
// name; behind "x" the same words are bad options. "--run-setup" takes exactly three strings, so a
// fourth is dropped and missing ones are empty. Of several links the first well-formed one is
// kept, even beside a bad option.
TEST(StartModeTest, FromTheCommandLine) {
  const struct {
    std::vector<std::string> args;
    StartMode want;
  } kCases[] = {
      {{"prog"}, {}},
      {{"prog", "--run-setup", "a.exe", "b", "c", "d"}, {Kind::kRunSetup, {"a.exe", "b", "c"}}},
      {{"prog", "--run-setup", "a.exe"}, {Kind::kRunSetup, {"a.exe", "", ""}}},
      {{"prog", "--run-setup"}, {Kind::kRunSetup, {"", "", ""}}},
      {{"prog", "x", "--run-setup", "a.exe"}, {Kind::kBadOption, {}, false, {}, "--run-setup"}},
      {{"prog", "--install-plugin", "--post-update"}, {Kind::kInstallPlugin, {}, true}},
      {{"prog", "--Install-Plugin"}, {Kind::kBadOption, {}, false, {}, "--Install-Plugin"}},
      {{"prog", "x", "--install-plugin"}, {Kind::kBadOption, {}, false, {}, "--install-plugin"}},
      // What follows "--run-setup" is the installer's, options or not.
      {{"prog", "--run-setup", "--x", "-y"}, {Kind::kRunSetup, {"--x", "-y", ""}}},
      {{"prog", "--help"}, {Kind::kHelp}},
      {{"prog", "-h", "--bogus"}, {Kind::kHelp}},
      {{"prog", "--post-update", "--version"}, {Kind::kVersion, {}, true}},
      {{"prog", kLink, "--bogus", "--help"}, {Kind::kBadOption, {}, false, kTestSid, "--bogus"}},
      {{"prog", "-"}, {Kind::kBadOption, {}, false, {}, "-"}},
      {{"--post-update"}, {Kind::kNormal, {}, true}},
      {{"prog", "a", "--post-update"}, {Kind::kNormal, {}, true}},
      {{"prog", kLink + "//", "halvern-session://join/BBBBBBBBBBBBBBBBBBBBBB"}, {Kind::kNormal, {}, false, kTestSid}},
      {{"prog", "halvern-session://join/bad", kLink}, {Kind::kNormal, {}, false, kTestSid}},
      {{kLink}, {Kind::kNormal, {}, false, kTestSid}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    EXPECT_EQ(start_mode_from_args(c.args), c.want);
  }
}

// Gives 0, 1, 2 and so on across calls, back to 0 after 255, so ids made from it repeat on each
// run.
class CountingFromZeroRandom final : public Random {
 public:
  void fill(MutableByteSpan out) override {
    for (uint8_t& b : out) b = n_++;
  }

 private:
  uint8_t n_ = 0;
};

// The second argument of startup_fixups shuts out the third as soon as it is set, even when it is
// empty or unusable; only an unset one lets the third be read. A value with credentials, a blank,
// invalid UTF-8 or too few characters leaves the proxy empty.
TEST(StartupFixupsTest, ClientIdProxyAndDucking) {
  CountingFromZeroRandom random;
  const struct {
    const char* name;
    std::string cid;
    std::optional<std::string> upper, lower;
    std::string want_proxy;
  } kProxyCases[] = {
      {"upper taken", "", "http://proxy:3128", "http://other:1", "http://proxy:3128"},
      {"another scheme in upper: lower not read", "", "https://proxy:3128", "http://other:1", ""},
      {"upper unset: lower taken", "", std::nullopt, "http://other:1", "http://other:1"},
      {"upper set but empty", "", "", "http://other:1", ""},
      {"credentials never taken", "", "http://user:pw@proxy:3128", std::nullopt, ""},
      {"too short", "", "http:/", std::nullopt, ""},
      {"a blank", "", "http://pro xy:1", std::nullopt, ""},
      {"not UTF-8", "", "http://\xff:1", std::nullopt, ""},
  };
  for (const auto& c : kProxyCases) {
    SCOPED_TRACE(c.name);
    Settings s = settings_default();
    startup_fixups(s, c.upper, c.lower, random);
    EXPECT_EQ(s.proxy, c.want_proxy);
  }
  // A proxy already in the settings wins over the one passed in.
  Settings kept = settings_default();
  kept.proxy = "http://mine:1";
  startup_fixups(kept, "http://env:2", std::nullopt, random);
  EXPECT_EQ(kept.proxy, "http://mine:1");

  // An id of 22 characters is kept, one of 21 is not: the short one is replaced by 26 letters and
  // digits.
  Settings s = settings_default();
  s.cid = std::string(22, 'c');
  startup_fixups(s, std::nullopt, std::nullopt, random);
  EXPECT_EQ(s.cid, std::string(22, 'c'));
  s.cid = std::string(21, 'c');
  startup_fixups(s, std::nullopt, std::nullopt, random);
  ASSERT_EQ(s.cid.size(), 26u);
  for (char c : s.cid) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << s.cid;

  // Rounds to the nearest of 0, 6, 12 and 18, with the middle going down: 3 gives 0, 9 gives 6 and
  // 15 gives 12, while 4, 10 and 16 go up. Above 18 the result stays 18. The largest uint32_t is
  // included because any addition while rounding would wrap it to a small number.
  const std::pair<uint32_t, uint32_t> kDuck[] = {{0, 0},  {3, 0},   {4, 6},    {9, 6},  {10, 12},
                                                 {15, 12}, {16, 18}, {200, 18}, {60, 18}, {4294967295u, 18}};
  for (auto [in, want] : kDuck) {
    Settings d = settings_default();
    d.talk_duck_db = in;
    startup_fixups(d, std::nullopt, std::nullopt, random);
    EXPECT_EQ(d.talk_duck_db, want) << in;
  }

  // A volume past the float range must not turn the saved file into one the
  // next start refuses; a finite one is left as the file has it.
  const std::pair<const char*, float> kVolume[] = {{"1e39", 2.0f}, {"-1e39", 0.0f}, {"3", 3.0f}};
  // 1e39 is beyond the largest float, about 3.4e38, and becomes 2.0, its negative 0.0. The plain 3
  // shows that finite values are not limited to 2.
  for (auto [text, want] : kVolume) {
    SCOPED_TRACE(text);
    auto v = settings_from_json(std::string("{\"daw_volume\": ") + text + "}");
    ASSERT_TRUE(v.ok());
    startup_fixups(*v, std::nullopt, std::nullopt, random);
    auto again = settings_from_json(settings_file_text(*v));
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again->daw_volume, want);
  }
}

// A whole start of the program in this process, on the headless shell, with a
// scripted page driving it from the test's thread.
class AppMainTest : public ::testing::Test {
 protected:
  // The returned ports point into the fixture: app_main gets flags_ by address, so a run has to
  // end before the test does.
  AppPorts bundle(std::shared_ptr<platform::HeadlessShell> shell) {
    AppPorts b;
    b.shell = shell;
    b.credentials = store_;
    b.keys = keys_.source();
    b.net = hv::testing::relay_test_net(1, "");
    b.commands = [](platform::ShellApp& app, platform::CommandCall call, platform::CommandResponder reply) {
      auto state = app.state<App>();
      if (call.command == "token" && state) {
        auto token = app_device_token(*state);
        reply(token ? platform::CommandReply("\"" + *token + "\"") : Unexpected(token.error()));
        return;
      }
      reply(Unexpected(std::string("unknown command")));
    };
    b.program = "/bin/true";
    b.quit_flags = &flags_;
    return b;
  }

  testing::DataFolder folder_;
  std::shared_ptr<platform::MemoryCredentialStore> store_ = std::make_shared<platform::MemoryCredentialStore>();
  platform::FakeKeys keys_;
  std::atomic<bool> door_{false};
  QuitFlags flags_{.door_open = &door_};
};

TEST_F(AppMainTest, StartsAndEndsWhenMainCloses) {
  std::filesystem::create_directories(folder_.data());
  // Written to be rejected: the checks at the end expect text_size 100 and not this 130.
  ASSERT_TRUE(write_file_atomic(folder_.data() / "settings.json", R"({"mic":null,"text_size":130})").ok());
  device_token_store(*store_, {"tok-1", "Ada", "ada"});
  // The process's log file is made once, by whichever test starts first; this
  // test reads its own lines from a capture in its place.
  applog_init(kVersion);
  auto log = std::make_shared<hv::testing::LogCapture>();
  log_set_sink(log);
  auto shell = std::make_shared<platform::HeadlessShell>();
  // Written by the other thread and read only after join(), so it needs no lock.
  int code = -1;
  std::thread main([&] { code = app_main({"HalvernSession", kLink}, bundle(shell)); });
  ASSERT_TRUE(shell->wait_ready(30s));
  EXPECT_EQ(shell->invoke("main", "token", "{}").get().value_or("?"), "\"tok-1\"");
  EXPECT_EQ(shell->invoke("main", "other", "{}").get().error(), "unknown command");

  // A second start in the same data folder hands its join link over and ends.
  auto second = std::make_shared<platform::HeadlessShell>();
  // Runs on this thread, as it returns by itself while the first run is still using the data
  // folder. It ends with 0 and its own shell never becomes ready.
  EXPECT_EQ(app_main({"HalvernSession", "halvern-session://join/BBBBBBBBBBBBBBBBBBBBBB"}, bundle(second)), 0);
  EXPECT_FALSE(second->ready());
  ASSERT_TRUE(shell->wait_event("deep-link", 1, 10s));

  // Closing the main window is what lets app_main return; without it join() would go on waiting.
  shell->request_close("main");
  main.join();
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(flags_.quitting.load());
  // The rejected file was replaced by the defaults with a new client id; the zoom stayed 100.
  auto saved = read_file(folder_.data() / "settings.json", 1 << 20);
  ASSERT_TRUE(saved.ok());
  // 1408 bytes of defaults plus the 26 of the new client id, 1434 together. A setting added to the
  // file changes the first number.
  EXPECT_EQ(saved->size(), 1408u + 26u);
  auto s = settings_from_json(*saved);
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(s->cid.size(), 26u);
  EXPECT_EQ(s->text_size, 100u);
  const auto requests = shell->window_requests();
  for (const char* r : {"main decorations off", "main shadow on"})
    EXPECT_NE(std::find(requests.begin(), requests.end(), r), requests.end()) << r;
  log_set_sink(nullptr);
  EXPECT_TRUE(log->contains("HalvernSession", "window material: solid"));
  EXPECT_TRUE(log->contains("HalvernSession", "deep link: join request"));
  EXPECT_FALSE(log->contains("HalvernSession", "snap layouts overlay: not created")) << "no warning for a Windows feature";
  EXPECT_TRUE(std::filesystem::exists(folder_.data() / "e2e-install-id"));
}

TEST_F(AppMainTest, InstallerModesEndBeforeAnyWindow) {
  auto shell = std::make_shared<platform::HeadlessShell>();
  // A build-tree copy is not a managed installation: both modes refuse with
  // their own code, which app_main returns.
  EXPECT_EQ(app_main({"HalvernSession", "--run-setup", "setup.exe"}, bundle(shell)), 2);
  EXPECT_EQ(app_main({"HalvernSession", "--install-plugin"}, bundle(shell)), 2);
  EXPECT_FALSE(shell->ready());
  // A full start saves this file, as the test above shows, so its absence means the run ended
  // earlier.
  EXPECT_FALSE(std::filesystem::exists(folder_.data() / "settings.json"));
}

TEST_F(AppMainTest, HelpVersionAndUnknownOptionsEndBeforeAnything) {
  auto shell = std::make_shared<platform::HeadlessShell>();
  EXPECT_EQ(app_main({"HalvernSession", "--help"}, bundle(shell)), 0);
  EXPECT_EQ(app_main({"HalvernSession", "--version"}, bundle(shell)), 0);
  // An unknown option shares code 2 with the refused installer modes, while help and version end
  // with 0.
  EXPECT_EQ(app_main({"HalvernSession", "--bogus"}, bundle(shell)), 2);
  EXPECT_FALSE(shell->ready());
  EXPECT_FALSE(std::filesystem::exists(folder_.data() / "settings.json"));
  EXPECT_FALSE(std::filesystem::exists(folder_.data() / "logs"));
}

TEST_F(AppMainTest, WithoutAServiceAddressStartUpIsFatal) {
  // In this style the child runs the test binary afresh instead of going on from a fork, which is
  // risky in a process that has threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto no_service = [&] {
    AppPorts b = bundle(std::make_shared<platform::HeadlessShell>());
    b.net.service_domain.clear();
    // If app_main returned after all, its code would end the child, and a value other than 101
    // fails the check.
    std::exit(app_main({"HalvernSession"}, std::move(b)));
  };
  EXPECT_EXIT(no_service(), ::testing::ExitedWithCode(101), "crashed: default base");
}

TEST(DesktopEntryTest, RegistersTheLinkSchemeAndValidates) {
  HV_REQUIRE_TOOLS("desktop-file-validate");
  const std::string entry = std::string(HV_SOURCE_DIR) + "/desktop/app/halvern-session.desktop";
  auto end = hv::testing::run_child({"desktop-file-validate", entry});
  EXPECT_EQ(end.exit_code, 0) << end.output;
  // Any output fails the test as well, so a warning that comes with exit code 0 is not missed.
  EXPECT_EQ(end.output, "");
  // The match runs to the line end, so the link scheme must be the line's only type. A file that
  // cannot be read counts as empty text and fails too.
  EXPECT_NE(read_file(entry, 4096).value_or("").find("MimeType=x-scheme-handler/halvern-session;\n"), std::string::npos);
}

}  // namespace
}  // namespace hv::shell
