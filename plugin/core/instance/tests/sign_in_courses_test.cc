// The editor's sign-in and session screens driven as a user would, on the
// real plug-in in process: a headless editor laid out by the plug-in, clicks
// by region, the plug-in's idle ticks, against the service and relay
// doubles, the in-memory keyring and a FakeClock. The engine's thread runs
// here: it publishes the status snapshot the header's pill reads.
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/plugin_gui/headless_platform.h"
#include "platform/plugin_gui/recording_canvas.h"
#include "plugin/core/instance/halvern_session.h"
#include "plugin/core/instance/tests/instance_fixture.h"
#include "plugin/ui/root_view.h"
#include "testing/notifier.h"
#include "testing/relay/relay_double.h"
#include "testing/relay/test_ca.h"
#include "testing/service/service_double.h"

namespace hv::plugin {
namespace {

using namespace std::chrono_literals;
using hui::HitRegion;
using hui::hitId;

constexpr char kSid[] = "abcdefghijklmnopqrstuv";  // the double's one session, "Jam"
const std::string kTokenPath = std::string("/session/api/sessions/") + kSid + "/token";

class SignInCourseTest : public ::testing::Test, public InstanceFixture {
 protected:
  SignInCourseTest() {
    service_.claims_tokens = true;
    InstanceInfo i = info();
    const ServiceNet net{"hv.test", {{"hv.test", service_.port()}, {"relay1.hv.test", relay_.port()}}, ca_.ca_pem()};
    i.engine.net = net;
    i.account.net = net;
    i.engine.startThread = true;  // it publishes the status the header reads
    plugin_ = std::make_unique<HalvernSession>(i);
    editor_.set_platform(&platform_);
    plugin_->layoutEditor(&editor_);
    root_ = plugin_->editor()->root;
  }
  ~SignInCourseTest() override {
    plugin_->OnUIClose();
    plugin_.reset();
  }

  // One idle tick of the plug-in (which refreshes the view) and a frame.
  void tick() {
    plugin_->OnIdle();
    editor_.frame();
  }
  // Ticks until `done` holds; the bound only ends a broken test.
  template <typename Pred>
  [[nodiscard]] bool until(Pred done) {
    const auto end = std::chrono::steady_clock::now() + testing::kWaitBound;
    for (tick(); !done(); tick()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::yield();
    }
    return true;
  }
  // The texts of the view's current frame.
  bool shows(std::string_view text) {
    gui::RecordingCanvas rec(editor_.fonts());
    root_->Draw(rec);
    for (const gui::DrawCall& c : rec.calls()) {
      if (c.op == gui::DrawOp::kText && c.text == text) return true;
    }
    return false;
  }
  std::string dump() {
    gui::RecordingCanvas rec(editor_.fonts());
    root_->Draw(rec);
    std::string out;
    for (const gui::DrawCall& c : rec.calls()) {
      if (c.op == gui::DrawOp::kText) out += "[" + c.text + "]";
    }
    return out;
  }
  [[nodiscard]] bool showsSoon(std::string_view text) {
    return until([&] { return shows(text); });
  }
  [[nodiscard]] bool click(std::string_view identifier) {
    tick();
    const HitRegion* hit = nullptr;
    for (const HitRegion& r : root_->hits) {
      if (r.id == hitId(identifier)) hit = &r;
    }
    if (hit == nullptr) return false;
    const float off = hit->inPage ? root_->scrollOffset[static_cast<size_t>(root_->screen)] : 0;
    const float x = hit->rect.mid_x(), y = hit->rect.mid_y() - off;
    editor_.mouse_down(x, y);
    editor_.mouse_up(x, y);
    return true;
  }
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
    for (int i = 0; i < 3; ++i) tick();
    EXPECT_EQ(platform_.opened_urls, (std::vector<std::string>{"https://hv.test/pair"}));
    ASSERT_TRUE(click("copy-code"));
    EXPECT_EQ(platform_.clipboard_text, "ABCD-1234");
    EXPECT_EQ(root_->notice, "Code copied");
    // The double approves at its third poll, a second apart.
    for (int i = 0; i < 30 && account().state != SignInState::signedIn; ++i) {
      clock_.advance(1s);
      const auto end = std::chrono::steady_clock::now() + 300ms;
      while (account().state != SignInState::signedIn && std::chrono::steady_clock::now() < end) tick();
    }
    ASSERT_EQ(account().state, SignInState::signedIn);
    ASSERT_TRUE(showsSoon("Your sessions"));
    ASSERT_TRUE(showsSoon("Jam"));
    EXPECT_TRUE(shows("Signed in as Ada (@ada)"));
    EXPECT_EQ(keyring_.entries().size(), 1u);
  }

  // Joins the double's session from the list and waits for the connection.
  void joinFromTheList() {
    ASSERT_TRUE(click(std::string("join-") + kSid));
    ASSERT_TRUE(connectedSoon());
  }
  // The client connects; the engine publishes its status every 100 ms.
  [[nodiscard]] bool connectedSoon() {
    if (!until([&] { return plugin_->clientState().state == kConnected; })) return false;
    clock_.advance(100ms);
    return showsSoon("Connected");
  }

  testing::TestCa ca_;
  testing::ServiceDouble service_{ca_, "hv.test"};
  testing::RelayDouble relay_{ca_, {.plugin = testing::PluginRelayScript{}}};
  gui::Editor editor_{hui::kEditorWidth, hui::kEditorHeight, 1, clock_};
  gui::HeadlessPlatform platform_;
  hui::HRoot* root_ = nullptr;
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
  ASSERT_TRUE(click(std::string("join-") + kSid));
  ASSERT_TRUE(showsSoon("Connecting"));
  EXPECT_EQ(plugin_->currentSid(), kSid);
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
    ASSERT_TRUE(click(std::string("join-") + kSid));
    ASSERT_TRUE(showsSoon(r.heading));
    EXPECT_EQ(root_->endedTitle, "Jam");
    EXPECT_EQ(root_->endedOwner, "Ada");
  }
  EXPECT_EQ(root_->endedReason, 3);  // no longer a member: the removed screen with its hint
  EXPECT_TRUE(shows("only your role changed, you can join again straight away.")) << dump();
}

// The settings screen's "Sign out" runs this operation of the port.
TEST_F(SignInCourseTest, SignOutEmptiesTheStoreAndShowsTheWelcome) {
  signInByPairing();
  plugin_->uiPort().signOut();
  ASSERT_TRUE(until([&] { return service_.request_count("/session/api/signout") == 1; }));
  ASSERT_TRUE(showsSoon("Write together"));
  EXPECT_TRUE(shows("No account yet? "));
  EXPECT_TRUE(shows("Not connected"));
  EXPECT_TRUE(keyring_.entries().empty());
}

}  // namespace
}  // namespace hv::plugin
