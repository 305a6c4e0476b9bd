/*
 * Checks the ways back into a session from outside the page: join links, the handover of a link to
 * a running process, the rejoin file and the restart that writes it. A valid link is sent out as
 * an event and also kept until it is taken once. Tests that need a second process start this test
 * program again as a child, which runs one of the DISABLED_ tests and gets its paths through
 * environment variables.
 */
#include "desktop/shell/join_links.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "base/env.h"
#include "base/file_io.h"
#include "desktop/shell/tests/shell_fixture.h"
#include "platform/webview/headless_shell.h"
#include "platform/webview/single_instance.h"
#include "testing/desktop/child_process.h"
#include "testing/fake_clock.h"

namespace hv::shell {
namespace {

using namespace std::chrono_literals;

// 22 characters, the length a link must have, with both '_' and '-' among them.
const std::string kSid = "Ab3_-xYz0123456789ABCD";
const std::string kOtherSid = "zzzzzzzzzzzzzzzzzzzzzz";

TEST(JoinLinkTest, AcceptsOnlyTheExactForm) {
  EXPECT_EQ(parse_deep_link("halvern-session://join/" + kSid), kSid);
  // Trailing slashes are dropped before the id is checked; anything else after it refuses the
  // link.
  EXPECT_EQ(parse_deep_link("halvern-session://join/" + kSid + "///"), kSid);
  // Scheme and host are compared with case. The entries with a space or '!' still have 22
  // characters, so it is the character check that must refuse them, not the length check.
  const std::string kRefused[] = {
      "halvern-session://join/" + kSid.substr(1),
      "halvern-session://join/" + kSid + "A",
      "halvern-session://join/" + kSid + "?x=1",
      "halvern-session://join/" + kSid + "#f",
      "halvern-session://join/" + kSid + "/more",
      "HALVERN-SESSION://join/" + kSid,
      "halvern-session://JOIN/" + kSid,
      "halvern-session://join/ " + kSid.substr(1),
      "halvern-session://join/" + kSid.substr(0, 21) + "!",
      "halvern-session://join////",
      "halvern-session://join/",
      "",
  };
  for (const std::string& link : kRefused) EXPECT_EQ(parse_deep_link(link), std::nullopt) << link;
}

class DeepLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::ShellHooks hooks;
    // handle_deep_link gets only the shell's app, so the App that keeps the pending link has to be
    // registered with the shell.
    hooks.manage(t_.app);
    platform::AppContext context;
    context.windows = {platform::WindowConfig{.label = "main"}};
    auto app = shell_.build(context, std::move(hooks));
    ASSERT_TRUE(app.ok());
    app_ = *app;
  }
  size_t deep_link_events() {
    size_t n = 0;
    for (const auto& e : shell_.events()) n += e.event == "deep-link";
    return n;
  }

  testing::TestApp t_ = testing::make_test_app();
  platform::HeadlessShell shell_;
  std::shared_ptr<platform::ShellApp> app_;
};

TEST_F(DeepLinkTest, TheLaterLinkStaysPendingAndIsTakenOnce) {
  shell_.set_minimized("main", true);
  // The link need not be the first argument; the program name and the flag are passed over.
  handle_deep_link(*app_, {"HalvernSession", "--flag", "halvern-session://join/" + kSid});
  handle_deep_link(*app_, {"HalvernSession", "halvern-session://join/" + kOtherSid + "/"});
  EXPECT_EQ(shell_.events(), (std::vector<platform::EmittedEvent>{{"deep-link", "{\"sid\":\"" + kSid + "\"}"},
                                                                  {"deep-link", "{\"sid\":\"" + kOtherSid + "\"}"}}));
  // The second link has replaced the first, although both were announced. Taking it clears it,
  // hence the null that follows.
  EXPECT_EQ(cmd_take_deeplink(*t_.app), "{\"sid\":\"" + kOtherSid + "\"}");
  EXPECT_EQ(cmd_take_deeplink(*t_.app), "null");
  const auto requests = shell_.window_requests();
  ASSERT_GE(requests.size(), 3u);
  EXPECT_EQ(requests[0], "main restore");  // only while minimised
  EXPECT_EQ(requests[1], "main focus");
}

TEST_F(DeepLinkTest, WithoutALinkOnlyTheWindowComesForward) {
  handle_deep_link(*app_, {"HalvernSession"});
  handle_deep_link(*app_, {"HalvernSession", "halvern-session://join/" + kSid + "?q"});  // foreign: ignored
  handle_deep_link(*app_, {"HalvernSession", "https://halvern.app/session/join/" + kSid});
  EXPECT_EQ(deep_link_events(), 0u);
  EXPECT_EQ(cmd_take_deeplink(*t_.app), "null");
  // One focus for each call and no restore, as the window is not minimised here.
  EXPECT_EQ(shell_.window_requests(), (std::vector<std::string>{"main focus", "main focus", "main focus"}));
}

TEST_F(DeepLinkTest, TwoProcessesHandAJoinLinkOver) {
  hv::testing::TempDir dir;
  const auto folder = dir.path() / "instance";
  platform::SingleInstance::Outcome outcome{};
  // This process must own the folder before the child starts, or the child would become the first
  // instance itself.
  auto guard = platform::SingleInstance::acquire(folder, {"HalvernSession"}, outcome);
  ASSERT_TRUE(guard.ok()) << guard.error();
  ASSERT_EQ(outcome, platform::SingleInstance::Outcome::kFirst);
  (*guard)->set_handler([this](std::vector<std::string> args) { single_instance_callback(*app_, args); });
  auto end = hv::testing::run_child(hv::testing::self_test_argv("DISABLED_JoinLinkChild.HandOver"),
                                    {{"HV_INSTANCE_FOLDER", folder.string()}, {"HV_LINK", "halvern-session://join/" + kSid}});
  EXPECT_EQ(end.exit_code, 0) << end.output;
  // The exit code alone is not enough: a run whose filter matches no test also ends with 0.
  EXPECT_TRUE(hv::testing::passed_tests(end.output, 1)) << end.output;
  // The child's arguments arrive on their own schedule, so wait for the event before taking the
  // link.
  ASSERT_TRUE(shell_.wait_event("deep-link", 1, 10s));
  EXPECT_EQ(cmd_take_deeplink(*t_.app), "{\"sid\":\"" + kSid + "\"}");
}

// Not a test by itself: the prefix keeps it out of normal runs, and it needs both variables set by
// the parent.
TEST(DISABLED_JoinLinkChild, HandOver) {
  platform::SingleInstance::Outcome outcome{};
  auto guard = platform::SingleInstance::acquire(*env_get("HV_INSTANCE_FOLDER"), {"HalvernSession", *env_get("HV_LINK")},
                                                 outcome);
  ASSERT_TRUE(guard.ok()) << guard.error();
  EXPECT_EQ(outcome, platform::SingleInstance::Outcome::kHandedOver);
}

class RejoinTest : public ::testing::Test {
 protected:
  // cmd_take_rejoin is given no path and reads this file in the data folder, so the tests plant
  // their input there.
  void write(const std::string& text) { ASSERT_TRUE(write_file_atomic(folder_.data() / kRejoinFile, text).ok()); }
  bool file_exists() { return std::filesystem::exists(folder_.data() / kRejoinFile); }

  testing::DataFolder folder_;
  hv::testing::FakeClock clock_;
};

TEST_F(RejoinTest, HonouredForLessThanFiveMinutesAndDeletedEitherWay) {
  std::filesystem::create_directories(folder_.data());
  // The file's time and the reader's time come from the same fake clock, which makes the ages
  // exact to the millisecond.
  const uint64_t now = unix_ms(clock_.wall_now());
  write(rejoin_json(kSid, "Jam", true, now - 299999));
  EXPECT_EQ(cmd_take_rejoin(clock_), "{\"sid\":\"" + kSid + "\",\"title\":\"Jam\",\"share\":true}");
  EXPECT_FALSE(file_exists());
  // Five minutes are 300000 ms, and that age is already too old, while 299999 was still accepted.
  // The file goes in both cases, so it cannot be used twice.
  write(rejoin_json(kSid, "Jam", true, now - 300000));
  EXPECT_EQ(cmd_take_rejoin(clock_), "null");
  EXPECT_FALSE(file_exists());
  write(rejoin_json(kSid, "Jam", false, now + 60000));  // from the future: 0 ms old
  EXPECT_EQ(cmd_take_rejoin(clock_), "{\"sid\":\"" + kSid + "\",\"title\":\"Jam\",\"share\":false}");
  EXPECT_EQ(cmd_take_rejoin(clock_), "null");  // nothing left
}

TEST_F(RejoinTest, DamagedOrForeignFilesGiveNull) {
  std::filesystem::create_directories(folder_.data());
  const uint64_t now = unix_ms(clock_.wall_now());
  std::string long_title;
  // Each of these letters takes two bytes in UTF-8, so a limit of 120 characters leaves 240 bytes;
  // a limit counted in bytes would give another size.
  for (int i = 0; i < 200; ++i) long_title += "ж";
  EXPECT_EQ(rejoin_read(rejoin_json(kSid, long_title, false, now), now)->title.size(), 240u);  // 120 characters
  const std::string ts = std::to_string(now);
  // A fault in sid or ts makes the whole file void. The sid cases carry a valid ts, so that only
  // the sid can be the cause.
  const struct {
    const char* name;
    std::string text;
  } kCases[] = {
      {"not JSON", "{"},
      {"not an object", "[]"},
      {"ts missing", R"({"sid":")" + kSid + R"("})"},
      {"ts negative", R"({"sid":")" + kSid + R"(","ts":-1})"},
      {"ts a fraction", R"({"sid":")" + kSid + R"(","ts":1.5})"},
      {"sid of 21", R"({"sid":")" + kSid.substr(1) + R"(","ts":)" + ts + "}"},
      {"sid a number", R"({"sid":5,"ts":)" + ts + "}"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    write(c.text);
    EXPECT_EQ(cmd_take_rejoin(clock_), "null");
    EXPECT_FALSE(file_exists());
  }
  // Wrong types in the other two fields do not void the file: the title becomes empty and share
  // becomes false.
  write(R"({"sid":")" + kSid + R"(","ts":)" + ts + R"(,"title":7,"share":"yes"})");
  EXPECT_EQ(cmd_take_rejoin(clock_), "{\"sid\":\"" + kSid + "\",\"title\":\"\",\"share\":false}");
}

TEST_F(RejoinTest, RelaunchWritesTheFileOnlyWithRejoinAndExits) {
  testing::TestApp t = testing::make_test_app();
  // false has to come first: no file exists yet, so its absence shows that this round wrote none.
  for (bool rejoin : {false, true}) {
    SCOPED_TRACE(rejoin);
    t.app->current_session.set(CurrentSession{kSid, "Tuesday jam"});
    platform::HeadlessShell shell;
    platform::ShellHooks hooks;
    hooks.manage(t.app);
    hooks.setup = [&](platform::ShellApp& app) -> Status<std::string> {
      app.run_on_main([&] { relaunch_with_rejoin(app, *t.app, rejoin, true); });
      return {};
    };
    auto app = shell.build({.windows = {platform::WindowConfig{.label = "main"}}}, std::move(hooks));
    ASSERT_TRUE(app.ok());
    auto code = shell.run(**app, {});
    ASSERT_TRUE(code.ok());
    EXPECT_EQ(*code, 0);
    EXPECT_EQ(file_exists(), rejoin);
  }
  auto text = read_file(folder_.data() / kRejoinFile, 4096);
  ASSERT_TRUE(text.ok());
  // The relaunch is given no clock, so its time is compared with the system's and not with clock_.
  auto back = rejoin_read(*text, unix_ms(std::chrono::system_clock::now()));
  EXPECT_EQ(back, (Rejoin{kSid, "Tuesday jam", true}));
  EXPECT_EQ(text->find('\n'), std::string::npos);
}

// Shows the order with real processes. The old one asks for the start and then lives on until its
// input is closed; the script it named notes whether that process is gone and reports through the
// FIFO.
TEST(RelaunchTest, TheProgramStartsAgainOnceTheOldProcessHasEnded) {
  hv::testing::TempDir dir;
  const auto script = dir.path() / "relaunched.sh";
  const auto fifo = dir.path() / "started";
  const auto marker = dir.path() / "old-process";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  int in = -1, out = -1;
  const pid_t old = hv::testing::start_child(hv::testing::self_test_argv("DISABLED_RelaunchChild.Old"),
                                             {{"HV_RELAUNCH_PROGRAM", script.string()}}, &in, &out);
  ASSERT_GT(old, 0);
  // The old process has asked for the relaunch and is still running.
  std::string said;
  // Read byte by byte, so that output after the awaited line stays in the pipe for wait_child.
  char c = 0;
  while (said.find("relaunch requested\n") == std::string::npos && ::read(out, &c, 1) == 1) said.push_back(c);
  ASSERT_NE(said.find("relaunch requested\n"), std::string::npos) << said;
  // The program it starts: records whether the old process was gone, then says it runs.
  {
    std::ofstream s(script);
    // The script can be written this late because it runs only after the old process ends. A
    // missing /proc entry counts as ended, and so does state Z, in which a finished child stays
    // until its parent collects it.
    s << "#!/bin/sh\n"
      << "state=$(sed -n 's/^State:[[:space:]]*\\([A-Z]\\).*/\\1/p' /proc/" << old << "/status 2>/dev/null)\n"
      << "if [ -z \"$state\" ] || [ \"$state\" = Z ]; then echo ended; else echo running; fi > " << marker << "\n"
      << "echo started > " << fifo << "\n";
  }
  ::chmod(script.c_str(), 0755);
  std::string line;
  // Opening a FIFO blocks until the other side opens it too. A thread takes that wait, leaving
  // this one free to close the input, and it must be running before wait_child, or the script
  // would hang on its last write.
  std::thread reader([&] {
    std::ifstream started(fifo);  // blocks until the new program writes
    std::getline(started, line);
  });
  ::close(in);  // lets the old process end
  // The new program keeps the old one's output open until it ends itself.
  auto end = hv::testing::wait_child(old, out);
  reader.join();
  EXPECT_EQ(end.exit_code, 0) << said << end.output;
  EXPECT_EQ(line, "started");
  // The script writes the marker before the FIFO, so it is complete by now.
  auto state = read_file(marker, 64);
  EXPECT_EQ(state.value_or(""), "ended\n");
}

TEST(DISABLED_RelaunchChild, Old) {
  ASSERT_TRUE(start_after_exit(*env_get("HV_RELAUNCH_PROGRAM")).ok());
  std::printf("relaunch requested\n");
  // Output to a pipe is buffered; without the flush the parent would wait for this line while this
  // process waits for its input to close.
  std::fflush(stdout);
  char c;
  while (::read(0, &c, 1) > 0) {
  }
}

}  // namespace
}  // namespace hv::shell
