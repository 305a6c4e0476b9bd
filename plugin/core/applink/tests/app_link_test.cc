#include "plugin/core/applink/app_link.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <nlohmann/json.hpp>

#include "base/env.h"
#include "base/str_cat.h"
#include "testing/applink/app_link_double.h"
#include "testing/desktop/child_process.h"
#include "testing/desktop/other_user_peer.h"
#include "testing/notifier.h"
#include "testing/temp_dir.h"

namespace hv::plugin {
namespace {

using namespace std::chrono_literals;
using testing::AppLinkDouble;

// APPDATA in a fresh folder, where the double writes the link file.
class AppLinkTest : public ::testing::Test {
 protected:
  AppLinkTest() {
    ::setenv("APPDATA", dir_.path().c_str(), 1);
    // The client record belongs to the process, so one left by an earlier test would show up in
    // this test's requests.
    resetAppLinkClient();
  }
  ~AppLinkTest() override { ::unsetenv("APPDATA"); }

  // The temporary stream closes at the end of the statement, so the text is on file before the
  // next request reads it.
  void writeLinkFile(const std::string& text) { std::ofstream(dir_.path() / kAppIdentifier / kAppLinkFileName) << text; }

  struct Answer {
    bool ok;
    int32_t status;
    std::string body;
  };
  Answer ask(std::string_view op, std::string_view args = "{}", std::chrono::milliseconds timeout = 1500ms) {
    // The starting values differ from the expected 200 and "{}", so a check on those passes only
    // if the request filled them in.
    Answer a{false, -1, "unset"};
    a.ok = appLinkRequest(op, args, a.status, a.body, timeout);
    return a;
  }

  testing::TempDir dir_;
  // Declared after dir_, because it is built from that path and must be gone before the folder is
  // removed.
  AppLinkDouble desktop_{dir_.path() / kAppIdentifier};
};

TEST_F(AppLinkTest, SendsOneLineInKeyOrder) {
  EXPECT_EQ(appLinkFilePath(), dir_.path() / "app.halvern.session" / "applink.json");
  // No client is set yet, so this request must go out without a "client" key.
  const Answer bare = ask("state");
  EXPECT_TRUE(bare.ok);
  EXPECT_EQ(bare.status, 200);
  EXPECT_EQ(bare.body, "{}");
  setAppLinkClient("Bitwig Studio", "send", "0.4.7");
  // The body's keys arrive as b, a and are expected back as a, b: the caller gets the body written
  // out again, not the received bytes.
  desktop_.script("token", {R"({"body":{"b":1,"a":[true]},"status":426})"});
  const Answer token = ask("token", R"({"sid":"AbCdEfGhIjKlMnOpQrStUv","e2e":2,"v":9})");
  EXPECT_TRUE(token.ok);
  EXPECT_EQ(token.status, 426);
  EXPECT_EQ(token.body, R"({"a":[true],"b":1})");
  const auto lines = desktop_.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], R"({"op":"state","secret":")" + desktop_.secret() + R"(","v":1})");
  // An argument of the same name replaces the request's own key.
  EXPECT_EQ(lines[1], R"({"client":{"daw":"Bitwig Studio","mode":"send","ver":"0.4.7"},"e2e":2,"op":"token",)"
                      R"("secret":")" + desktop_.secret() + R"(","sid":"AbCdEfGhIjKlMnOpQrStUv","v":9})");
}

TEST_F(AppLinkTest, ClientRecordIsCutAndCleaned) {
  // 45 letters are cut to 40. In the third case 39 letters and a two-byte character make 41 bytes,
  // and a cut at 40 would split the character, so it goes entirely. Tab, newline and \x01 each
  // become a space, and "Send" with a capital counts as "receive".
  const struct {
    std::string daw, mode, ver;
    nlohmann::json want;
  } kCases[] = {
      {std::string(45, 'd'), "send", "0.4.7", {{"daw", std::string(40, 'd')}, {"mode", "send"}, {"ver", "0.4.7"}}},
      {"Live\t11\nSuite", "Send", "0.4.7", {{"daw", "Live 11 Suite"}, {"mode", "receive"}, {"ver", "0.4.7"}}},
      {std::string(39, 'd') + "\xC3\xA9", "receive", "v\x01", {{"daw", std::string(39, 'd')}, {"mode", "receive"}, {"ver", "v "}}},
  };
  for (const auto& c : kCases) {
    setAppLinkClient(c.daw, c.mode, c.ver);
    ASSERT_TRUE(ask("state").ok);
    EXPECT_EQ(nlohmann::json::parse(desktop_.lines().back())["client"], c.want) << c.daw;
  }
  EXPECT_EQ(appLinkClientMode(), "receive");
}

TEST_F(AppLinkTest, RefusesABadLinkFileWithoutConnecting) {
  const std::string secret(32, 's');
  const std::string port = std::to_string(desktop_.port());
  // Each text breaks one rule. 31 bytes is one short of the smallest secret, and 4100 bytes of
  // secret alone exceed the file limit. Port 70000 has to be refused before it is narrowed, as 16
  // bits would turn it into 4464.
  const struct {
    const char* name;
    std::string text;
  } kCases[] = {
      {"port 0", R"({"port":0,"secret":")" + secret + "\"}"},
      {"port 70000", R"({"port":70000,"secret":")" + secret + "\"}"},
      {"floating port", R"({"port":8080.5,"secret":")" + secret + "\"}"},
      {"port as text", R"({"port":")" + port + R"(","secret":")" + secret + "\"}"},
      {"secret of 31 bytes", R"({"port":)" + port + R"(,"secret":")" + std::string(31, 's') + "\"}"},
      {"past 4096 bytes", R"({"port":)" + port + R"(,"secret":")" + std::string(4100, 's') + "\"}"},
      {"not an object", "[" + port + "]"},
      {"not JSON", "port=" + port},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    writeLinkFile(c.text);
    EXPECT_FALSE(ask("state").ok);
  }
  // A missing file has to fail in the same way as a bad one.
  std::filesystem::remove(appLinkFilePath());
  EXPECT_FALSE(ask("state").ok);
  // Several of the bad files name the desktop's real port, so a count of zero shows that they were
  // refused before connecting.
  EXPECT_EQ(desktop_.connections(), 0u);
  // A good file with another secret reaches the desktop, which closes without a reply.
  writeLinkFile(R"({"port":)" + port + R"(,"secret":")" + secret + "\"}");
  EXPECT_FALSE(ask("state").ok);
  // The secret of exactly 32 bytes passes the file check; the failure comes only after the
  // connection.
  EXPECT_EQ(desktop_.connections(), 1u);
}

// A desktop program that died without removing its link file leaves its port
// to whoever binds it next: another user's listener there gets nothing, the
// secret least of all, and its reply is not taken.
TEST_F(AppLinkTest, AnotherUsersListenerOnTheLinkPortGetsNothing) {
  testing::OtherUserPeer impostor({"listen", "0"});
  HV_REQUIRE_OTHER_USER(impostor);
  // Port and secret are both well formed, so the file check passes and the refusal has to come
  // from the check of the listener's owner.
  writeLinkFile(str_cat({R"({"port":)", std::to_string(impostor.port()), R"(,"secret":")", std::string(64, 's'), "\"}"}));
  EXPECT_FALSE(ask("state").ok);
  EXPECT_EQ(impostor.next_line(5s), "got 0");
  // The same file pointing at the desktop's own listener is answered.
  writeLinkFile(str_cat({R"({"port":)", std::to_string(desktop_.port()), R"(,"secret":")", desktop_.secret(), "\"}"}));
  EXPECT_TRUE(ask("state").ok);
}

TEST_F(AppLinkTest, ReadsOnlyAWholeReplyLine) {
  // Only the first case succeeds: a missing body is allowed, while the status has to be an
  // integer, so neither "200" nor 200.5 will do.
  const struct {
    const char* name;
    AppLinkDouble::Script script;
    bool ok;
  } kCases[] = {
      {"status only", {R"({"status":200})"}, true},
      {"not an object", {R"([200])"}, false},
      {"status as text", {R"({"status":"200"})"}, false},
      {"floating status", {R"({"status":200.5})"}, false},
      {"no status", {R"({"body":{}})"}, false},
      {"closed before a reply", {R"({"status":200})", AppLinkDouble::Fault::kCloseEarly}, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    desktop_.script("state", c.script);
    EXPECT_EQ(ask("state").ok, c.ok);
  }
}

// The time-out bounds the whole exchange, not each receive.
TEST_F(AppLinkTest, TimeOutBoundsTheWholeExchange) {
  // A stalled reply would also trip a time-out per receive. The trickle would not, since each byte
  // comes well within 300 ms; only a deadline for the whole exchange ends it.
  for (const auto fault : {AppLinkDouble::Fault::kStall, AppLinkDouble::Fault::kTrickle}) {
    desktop_.script("transport", {str_cat({R"({"status":200,"body":")", std::string(40, 'x'), "\"}"}), fault});
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(ask("transport", "{}", 300ms).ok);
    const auto took = std::chrono::steady_clock::now() - start;
    // A little under 300 ms, because the time left is cut to whole milliseconds and a wait can end
    // slightly early.
    EXPECT_GE(took, 290ms);
    EXPECT_LT(took, 1500ms);  // a trickle of a byte per 100 ms would take 6 s
  }
}

// A watch request carries no secret; the desktop hands its connection,
// and whatever came after the line, to the end-to-end watch.
TEST_F(AppLinkTest, WatchRequestIsHandedOverWithoutAReply) {
  const std::string line = R"({"np":"000102030405060708090a0b0c0d0e0f","op":"e2e_watch","v":2})";
  // Uses a plain socket, since appLinkRequest would add a secret and wait for a reply line. The
  // answer goes through a parameter because ASSERT macros need a function that returns void.
  const auto exchange = [&](std::string& answer) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    at.sin_port = htons(desktop_.port());
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    // Sent in one call, so bytes after the newline may reach the desktop together with the line.
    const std::string sent = line + "\nhello";
    ASSERT_EQ(::send(fd, sent.data(), sent.size(), MSG_NOSIGNAL), ssize_t(sent.size()));
    char buf[64];
    // Reads until the other side closes, so exchange returns only once the connection has ended.
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) answer.append(buf, size_t(n));
    ::close(fd);
  };

  std::string unhandled;
  exchange(unhandled);
  EXPECT_EQ(unhandled, "");  // closed without a reply

  testing::Notifier handed;
  std::atomic<bool> done{false};
  std::string gotLine, gotRest;
  // The handler owns the descriptor here: it answers and closes it, which is what lets exchange
  // return.
  desktop_.on_watch([&](int fd, const std::string& l, const std::string& rest) {
    (void)::send(fd, "watch\n", 6, MSG_NOSIGNAL);
    ::close(fd);
    gotLine = l;
    gotRest = rest;
    // Set after both strings, so a test that sees it true can read them without a race.
    done = true;
    handed.notify();
  });
  std::string answer;
  exchange(answer);
  // The handler closes the socket before it stores the strings, so exchange can return while they
  // are still empty.
  ASSERT_TRUE(handed.wait([&] { return done.load(); }));
  EXPECT_EQ(answer, "watch\n");
  EXPECT_EQ(gotLine, line);
  // TCP keeps no message borders: anything from nothing to all of "hello" may have been read along
  // with the line.
  EXPECT_TRUE(std::string("hello").starts_with(gotRest));
}

TEST(AppLinkCallTest, CallGivesTheSessionIdOrNothing) {
  testing::TempDir dir;
  ::setenv("APPDATA", dir.path().c_str(), 1);
  resetAppLinkClient();
  {
    // The inner scope ends the double before APPDATA is cleared and the folder removed.
    AppLinkDouble desktop(dir.path() / kAppIdentifier);
    int32_t status = 0;
    std::string body;
    ASSERT_TRUE(appLinkCall("sessions", "", status, body, 1500ms));
    ASSERT_TRUE(appLinkCall("token", "AbCdEfGhIjKlMnOpQrStUv", status, body, 1500ms));
    const auto lines = desktop.lines();
    ASSERT_EQ(lines.size(), 2u);
    // The key has to be absent, not present with an empty value.
    EXPECT_EQ(nlohmann::json::parse(lines[0]).count("sid"), 0u);
    EXPECT_EQ(nlohmann::json::parse(lines[1])["sid"], "AbCdEfGhIjKlMnOpQrStUv");
  }
  ::unsetenv("APPDATA");
}

}  // namespace
}  // namespace hv::plugin
