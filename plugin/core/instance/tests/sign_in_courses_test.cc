// The editor's sign-in, session list, ended and account screens driven as a
// user would, on the real plug-in in process, from the welcome screen of a
// store with no token.
#include <chrono>
#include <future>
#include <string>

#include <gtest/gtest.h>

#include "plugin/core/instance/tests/screen_course_fixture.h"
#include "testing/test_sid.h"

namespace hv::plugin {
namespace {

using namespace std::chrono_literals;
using hv::testing::kTestSid;
const std::string kTokenPath = std::string("/session/api/sessions/") + kTestSid + "/token";

class SignInCourseTest : public ::testing::Test, public ScreenCourseFixture {
 protected:
  SignInCourseTest() : ScreenCourseFixture(false) {}

  AccountState account() { return plugin_->accountState(); }
  size_t listRequests() {
    return service_.request_count("/session/api/sessions") - service_.request_count("/session/api/sessions/");
  }

  // Signs in by pairing, through the screens, up to the session list.
  void signInByPairing() {
    ASSERT_TRUE(showsSoon("Sign in with Halvern"));
    ASSERT_TRUE(click("connect"));
    ASSERT_TRUE(showsSoon("Check the code"));
    ASSERT_TRUE(shows("A"));
    ASSERT_TRUE(shows("-"));
    // The approval page opened once, as the service gave it.
    for (int i = 0; i < 3; ++i) frame();
    EXPECT_EQ(platform_.opened_urls, (std::vector<std::string>{"https://hv.test/pair"}));
    ASSERT_TRUE(click("copy-code"));
    EXPECT_EQ(platform_.clipboard_text, "ABCD-1234");
    EXPECT_EQ(root_->notice, "Code copied");
    // The double approves at its third poll, a second apart.
    for (int i = 0; i < 30 && account().state != SignInState::signedIn; ++i) {
      clock_.advance(1s);
      const auto end = std::chrono::steady_clock::now() + 300ms;
      while (account().state != SignInState::signedIn && std::chrono::steady_clock::now() < end) frame();
    }
    ASSERT_EQ(account().state, SignInState::signedIn);
    ASSERT_TRUE(showsSoon("Your sessions"));
    ASSERT_TRUE(showsSoon("Jam"));
    EXPECT_TRUE(shows("Signed in as Ada (@ada)"));
    EXPECT_EQ(keyring_.entries().size(), 1u);
  }

  // Joins the double's session from the list and waits for the connection.
  void joinFromTheList() {
    ASSERT_TRUE(click(std::string("join-") + kTestSid));
    ASSERT_TRUE(connectedSoon());
  }
  [[nodiscard]] bool connectedSoon() {
    return until([&] { return client().state == kConnected; }) && showsSoon("Connected");
  }
};

TEST_F(SignInCourseTest, SignInByPairingThenJoinAndConnect) {
  signInByPairing();
  // The join token waits, so that the pill's "Connecting" is seen.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  service_.on("POST", kTokenPath, [&, released](const testing::HttpExchange& ex) {
    released.wait();
    return service_.token_reply(ex);
  });
  ASSERT_TRUE(click(std::string("join-") + kTestSid));
  ASSERT_TRUE(showsSoon("Connecting"));
  EXPECT_EQ(plugin_->currentSid(), kTestSid);
  release.set_value();
  ASSERT_TRUE(connectedSoon());
  EXPECT_EQ(relay_.connection_count(), 1u);
}

TEST_F(SignInCourseTest, RemovedThenEndedThenNoLongerAMember) {
  signInByPairing();
  joinFromTheList();
  relay_.close(0, 4010);
  ASSERT_TRUE(showsSoon("You were removed from this session"));
  EXPECT_TRUE(shows("Not in session"));

  const struct {
    uint16_t status;
    const char* heading;
  } kRefusals[] = {{410, "Session ended"}, {403, "You were removed from this session"}};
  for (const auto& r : kRefusals) {
    SCOPED_TRACE(r.status);
    const size_t lists = listRequests();
    ASSERT_TRUE(click("back-sessions"));
    ASSERT_TRUE(until([&] { return listRequests() > lists; }));
    ASSERT_TRUE(showsSoon("Your sessions"));
    EXPECT_EQ(root_->endedReason, 0);
    service_.reply("POST", kTokenPath, {r.status, "{}"});
    ASSERT_TRUE(click(std::string("join-") + kTestSid));
    ASSERT_TRUE(showsSoon(r.heading));
    EXPECT_EQ(root_->endedTitle, "Jam");
    EXPECT_EQ(root_->endedOwner, "Ada");
  }
  EXPECT_EQ(root_->endedReason, 3);  // no longer a member: the removed screen with its hint
  EXPECT_TRUE(shows("only your role changed, you can join again straight away.")) << texts();
}

TEST_F(SignInCourseTest, SignOutFromTheSettingsEmptiesTheStoreAndShowsTheWelcome) {
  signInByPairing();
  ASSERT_TRUE(click("ib-settingsSettings"));
  ASSERT_EQ(root().screen, 1);
  ASSERT_TRUE(click("signout"));
  ASSERT_TRUE(until([&] { return service_.request_count("/session/api/signout") == 1; }));
  ASSERT_TRUE(showsSoon("Write together"));
  EXPECT_TRUE(shows("No account yet? "));
  EXPECT_TRUE(shows("Not connected"));
  EXPECT_TRUE(keyring_.entries().empty());
}

}  // namespace
}  // namespace hv::plugin
