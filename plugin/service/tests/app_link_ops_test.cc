/*
 * Checks what the service side makes of answers from a desktop program, using a double that plays
 * scripted replies for "state", "sessions" and "token". Each test scripts a reply, calls the
 * matching function and compares the parsed result. The double and the code under test meet
 * through APPDATA, which the fixture points at a temp directory holding the double's folder.
 */
#include "plugin/service/src/app_link_ops.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <nlohmann/json.hpp>

#include "base/env.h"
#include "plugin/core/applink/app_link.h"
#include "testing/applink/app_link_double.h"
#include "testing/temp_dir.h"

namespace hv::plugin {
namespace {

using testing::AppLinkDouble;

class AppLinkOpsTest : public ::testing::Test {
 protected:
  AppLinkOpsTest() { ::setenv("APPDATA", dir_.path().c_str(), 1); }
  ~AppLinkOpsTest() override { ::unsetenv("APPDATA"); }
  // Declared before `desktop_`, whose initializer reads the path, and so also destroyed after it.
  testing::TempDir dir_;
  AppLinkDouble desktop_{dir_.path() / kAppIdentifier};
};

TEST_F(AppLinkOpsTest, ReadsTheDesktopState) {
  // Each case turns one raw reply into a whole expected state. The dropped session id has 21
  // characters where the accepted one has 22, and its title of 130 is cut to 120. Status 200 alone
  // sets the first flag; status 500 leaves every field at its default, even with a body.
  const struct {
    const char* name;
    std::string reply;
    AppLinkState want;
  } kCases[] = {
      {"signed in, in a session",
       R"({"status":200,"body":{"signedIn":true,"user":{"name":"Ada","handle":"ada"},"sid":"AbCdEfGhIjKlMnOpQrStUv","title":"Jam","app":"1.0"}})",
       {true, true, "Ada", "ada", "AbCdEfGhIjKlMnOpQrStUv", "Jam"}},
      {"status only", R"({"status":200})", {true}},
      {"a short session id is dropped, the title kept",
       R"({"status":200,"body":{"sid":"AbCdEfGhIjKlMnOpQrStU","title":")" + std::string(130, 't') + R"("}})",
       {true, false, "", "", "", std::string(120, 't')}},
      {"members of other types", R"({"status":200,"body":{"signedIn":1,"user":"Ada","sid":7}})", {true}},
      {"another status", R"({"status":500,"body":{"signedIn":true}})", {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    desktop_.script("state", {c.reply});
    EXPECT_EQ(appLinkState(), c.want);
  }
}

TEST_F(AppLinkOpsTest, SessionsAndTokensReadLikeTheService) {
  desktop_.script("sessions", {R"({"status":200,"body":{"sessions":[{"sid":"AbCdEfGhIjKlMnOpQrStUv","title":"Jam"}]}})"});
  const SessionList list = appLinkSessions("hv.test");
  ASSERT_TRUE(list.ok);
  ASSERT_EQ(list.sessions.size(), 1u);
  EXPECT_EQ(list.sessions[0].title, "Jam");
  desktop_.script("sessions", {R"({"status":401})"});
  EXPECT_TRUE(appLinkSessions("hv.test").signedOut);

  desktop_.script("token", {R"({"status":426})"});
  EXPECT_EQ(appLinkToken("AbCdEfGhIjKlMnOpQrStUv", "hv.test").status, 426);
  EXPECT_EQ(nlohmann::json::parse(desktop_.lines().back())["e2e"], 2);
  // A malformed id must be refused before the desktop is contacted, so the connection count may
  // not move.
  const size_t asked = desktop_.connections();
  EXPECT_EQ(appLinkToken("abc", "hv.test"), (JoinResult{false, 0, "Unknown session"}));
  EXPECT_EQ(desktop_.connections(), asked);

  desktop_.script("token", {R"({"status":200})", AppLinkDouble::Fault::kCloseEarly});
  EXPECT_EQ(appLinkToken("AbCdEfGhIjKlMnOpQrStUv", "hv.test").error, "The Halvern Session app did not answer");
  desktop_.script("sessions", {R"({"status":200})", AppLinkDouble::Fault::kCloseEarly});
  EXPECT_EQ(appLinkSessions("hv.test").error, "The Halvern Session app did not answer");
}

}  // namespace
}  // namespace hv::plugin
