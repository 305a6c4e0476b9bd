/*
 * Checks the toasts at two levels. The ToastTest cases run in this process against a
 * RecordingNotificationServer and look at what it kept, what was logged and which files were
 * written. The ToastBusTest cases start this binary again on a private bus, or with none, and
 * judge the child by its exit code and its count of passed tests. The children carry gtest's
 * DISABLED_ prefix, which keeps them out of an ordinary run, where no private bus is set up for
 * them.
 */
#include "platform/notify/toast.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include "testing/desktop/child_process.h"
#include "testing/log_capture.h"
#include "testing/notify/notification_server_double.h"
#include "testing/temp_dir.h"

namespace hv::platform {
namespace {

namespace fs = std::filesystem;

// A missing file reads as an empty string, so a comparison with the expected text fails instead of
// throwing.
std::string file_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A folder that can't be opened gives the end iterator, and so a count of 0.
size_t files_in(const fs::path& dir) {
  std::error_code ec;
  return static_cast<size_t>(std::distance(fs::directory_iterator(dir, ec), fs::directory_iterator()));
}

// Spelled out instead of built from kAppUserModelId, so a changed id makes these tests fail.
const fs::path kEntry = "Halvern.Session.desktop";

TEST(ToastTest, BodyIsEscapedOnlyForMarkupServers) {
  // The third case is text that already looks escaped: its "&" is escaped again, so the user sees
  // exactly what was passed in.
  const struct { const char* title; const char* body; const char* want_markup_body; } kCases[] = {
      {"Tom & Jerry", "x < y > z", "x &lt; y &gt; z"},
      {"say \"hi\"", "it's \"done\"", "it's &quot;done&quot;"},
      {"&amp;", "&amp;", "&amp;amp;"},
      {"", "", ""},
  };
  auto markup = std::make_shared<RecordingNotificationServer>(std::vector<std::string>{"body", "body-markup"});
  auto plain = std::make_shared<RecordingNotificationServer>(std::vector<std::string>{"body"});
  // An empty ToastPlace has no applications folder, so write_entry returns at once and the test
  // leaves no file behind.
  Toaster with_markup(markup, {});
  Toaster without(plain, {});
  for (const auto& c : kCases) {
    with_markup.show_toast(c.title, c.body);
    without.show_toast(c.title, c.body);
  }
  // Stops the test here on a wrong count, since the loop below indexes up to the number of cases.
  ASSERT_EQ(markup->shown().size(), std::size(kCases));
  ASSERT_EQ(plain->shown().size(), std::size(kCases));
  for (size_t i = 0; i < std::size(kCases); ++i) {
    SCOPED_TRACE(kCases[i].title);
    EXPECT_EQ(markup->shown()[i], (Notification{"Halvern Session", kCases[i].title, kCases[i].want_markup_body,
                                                "Halvern.Session"}));
    EXPECT_EQ(plain->shown()[i], (Notification{"Halvern Session", kCases[i].title, kCases[i].body, "Halvern.Session"}));
  }
}

TEST(ToastTest, MalformedTextBecomesReplacementCharacters) {
  auto server = std::make_shared<RecordingNotificationServer>();
  // The literal is split because "\xffb" would be read as one longer hex escape. "\xc3" opens a
  // two-byte sequence that never continues, and comes out as a single U+FFFD.
  Toaster(server, {}).show_toast("a\xff" "b", "\xc3");
  ASSERT_EQ(server->shown().size(), 1u);
  EXPECT_EQ(server->shown()[0].summary, "a\xef\xbf\xbd" "b");
  EXPECT_EQ(server->shown()[0].body, "\xef\xbf\xbd");
}

TEST(ToastTest, RefusedToastIsLogged) {
  auto server = std::make_shared<RecordingNotificationServer>();
  server->fail_with("no server here");
  auto capture = std::make_shared<hv::testing::LogCapture>();
  log_set_sink(capture);
  Toaster(server, {}).show_toast("t", "b");
  log_set_sink(nullptr);
  EXPECT_TRUE(capture->contains("hv_platform::linux", "toast not shown: no server here"));
}

TEST(ToastTest, FirstToastsOnTwoThreadsWriteOneEntry) {
  testing::TempDir dir;
  const fs::path apps = dir.path() / "data" / "applications";
  auto server = std::make_shared<RecordingNotificationServer>();
  Toaster toaster(server, {apps, "/opt/Halvern Session/bin/HalvernSession"});
  // Either thread may get to the registration first; the other waits in call_once, and both toasts
  // must still be shown.
  std::thread other([&] { toaster.show_toast("one", "1"); });
  toaster.show_toast("two", "2");
  other.join();
  EXPECT_EQ(server->shown().size(), 2u);
  EXPECT_EQ(file_text(apps / kEntry),
            "[Desktop Entry]\nType=Application\nName=Halvern Session\nNoDisplay=true\n"
            "Exec=\"/opt/Halvern Session/bin/HalvernSession\"\n");
  EXPECT_EQ(files_in(apps), 1u);  // no temporary file left
  // With the file gone, a third toast shows that the once flag decides, not whether the entry
  // exists.
  fs::remove(apps / kEntry);
  toaster.show_toast("three", "3");
  EXPECT_FALSE(fs::exists(apps / kEntry));  // once per toaster
}

TEST(ToastTest, EntryQuotesTheProgramOrIsLeftOut) {
  // The path's one backslash ends up as four: quoting makes it two, and the string-value pass
  // doubles both. The quote and the dollar sign get one from quoting, doubled to two.
  EXPECT_EQ(desktop_entry_text(R"(/opt/a"b$c\d%e)").value_or(""),
            "[Desktop Entry]\nType=Application\nName=Halvern Session\nNoDisplay=true\n"
            R"(Exec="/opt/a\\"b\\$c\\\\d%%e")" "\n");
  EXPECT_FALSE(desktop_entry_text("/opt/a\nExec=/bin/evil"));
  EXPECT_FALSE(desktop_entry_text(""));

  // An entry that can't be written leaves the toast alone.
  testing::TempDir dir;
  // A plain file stands where a folder is needed, so create_directories fails and write_entry
  // gives up early.
  std::ofstream(dir.path() / "file") << "x";
  auto server = std::make_shared<RecordingNotificationServer>();
  Toaster(server, {dir.path() / "file" / "applications", "/bin/true"}).show_toast("t", "b");
  Toaster(server, {dir.path() / "apps", "/opt/a\nb"}).show_toast("t", "b");
  EXPECT_EQ(server->shown().size(), 2u);
  EXPECT_FALSE(fs::exists(dir.path() / "apps" / kEntry));
}

// The bus tests run this binary again under a private session bus.
testing::ChildEnd run_on_bus(const std::string& filter, bool with_bus = true) {
  testing::TempDir dir;
  return testing::run_self_on_private_bus(dir.path(), filter, with_bus);
}

TEST(ToastBusTest, ReachesTheServerOnTheSessionBus) {
  HV_REQUIRE_TOOLS("dbus-run-session");
  auto end = run_on_bus("DISABLED_ToastBusChild.ShowsThroughLibnotify");
  EXPECT_EQ(end.exit_code, 0) << end.output;
  // gtest also exits with 0 when a filter matches nothing, so the count catches a renamed child.
  EXPECT_TRUE(testing::passed_tests(end.output, 1)) << end.output;
}

TEST(ToastBusTest, WithoutAServerOnlyLogs) {
  HV_REQUIRE_TOOLS("dbus-run-session");
  // Two different failures: a bus on which nobody offers notifications, and no bus to connect to.
  for (bool with_bus : {true, false}) {
    SCOPED_TRACE(with_bus ? "bus without server" : "no bus");
    auto end = run_on_bus("DISABLED_ToastBusChild.NoServer", with_bus);
    EXPECT_EQ(end.exit_code, 0) << end.output;
    EXPECT_TRUE(testing::passed_tests(end.output, 1)) << end.output;
  }
}

TEST(DISABLED_ToastBusChild, ShowsThroughLibnotify) {
  // Needs XDG_DATA_HOME in the child's environment; a path can't be made from a null pointer.
  const fs::path apps = fs::path(std::getenv("XDG_DATA_HOME")) / "applications";
  // The second server stands for a restarted one: the toast must reach it too.
  for (bool markup : {true, false}) {
    SCOPED_TRACE(markup ? "body-markup" : "plain body");
    std::vector<std::string> caps = {"body", "actions"};
    if (markup) caps.push_back("body-markup");
    // Goes away at the end of each pass while the process, and libnotify's state in it, lives on.
    testing::NotificationServerDouble server(caps);
    ASSERT_EQ(server.start(), "");
    Toaster toaster(libnotify_server(), toast_place_from_environment());
    toaster.show_toast("Tom & Jerry <3", "x < y & \"z\"");
    const std::vector<testing::NotifyCall> calls = server.calls();
    ASSERT_EQ(calls.size(), 1u);
    const testing::NotifyCall& call = calls[0];
    EXPECT_EQ(call.app_name, "Halvern Session");
    EXPECT_EQ(call.summary, "Tom & Jerry <3");
    EXPECT_EQ(call.body, markup ? "x &lt; y &amp; &quot;z&quot;" : "x < y & \"z\"");
    EXPECT_EQ(call.desktop_entry, "Halvern.Session");
    EXPECT_TRUE(fs::exists(apps / kEntry));
  }
}

TEST(DISABLED_ToastBusChild, NoServer) {
  // A relative data folder falls back to the home folder's.
  ASSERT_EQ(::setenv("XDG_DATA_HOME", "relative/data", 1), 0);  // this child runs one test, on one thread
  auto capture = std::make_shared<hv::testing::LogCapture>();
  log_set_sink(capture);
  // The first call builds the static Toaster from the environment, so the setenv above has to come
  // before it.
  process_toaster().show_toast("t", "b");
  log_set_sink(nullptr);
  const auto lines = capture->lines();
  ASSERT_EQ(lines.size(), 1u);
  // Only the prefix is compared, as the error text after it comes from the library or the bus.
  EXPECT_TRUE(lines[0].starts_with("hv_platform::linux toast not shown: ")) << lines[0];
  // The entry is there although the toast failed, because registration runs before the server is
  // asked.
  EXPECT_TRUE(fs::exists(fs::path(std::getenv("HOME")) / ".local/share/applications" / kEntry));
}

}  // namespace
}  // namespace hv::platform
