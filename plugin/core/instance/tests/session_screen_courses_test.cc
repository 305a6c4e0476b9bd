// The editor's main, stage, settings and details screens driven by clicks,
// drags, the wheel and typing on a headless editor over the real plug-in,
// signed in against the service double and connected to the relay double's
// plug-in protocol, on a fake clock.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/encoding.h"
#include "plugin/core/instance/tests/screen_course_fixture.h"
#include "plugin/core/instance/src/ui_store.h"
#include "plugin/service/session_link.h"

namespace hv::plugin {
namespace {

using namespace std::chrono_literals;
using hui::HitRegion;
constexpr char kCourseSid[] = "ABCDEFGHIJKLMNOPQRSTUV";

class SessionScreenCourseTest : public ::testing::Test, public ScreenCourseFixture {
 protected:
  SessionScreenCourseTest() : ScreenCourseFixture(true) {}

  HalvernSession& s() { return *plugin_; }

  void type(std::string_view valueBox, std::string_view text) {
    ASSERT_TRUE(click(valueBox));
    ASSERT_TRUE(editor_.text_entry_open());
    editor_.key(gui::Key::kEnd);
    for (int i = 0; i < 8; ++i) editor_.key(gui::Key::kBackspace);
    editor_.text_input(text);
    editor_.key(gui::Key::kEnter);
  }
  bool relayGot(size_t conn, std::string_view what) {
    return relay_.wait_until([&] {
      for (const std::string& t : relay_.connection(conn).texts) {
        if (t.find(what) != std::string::npos) return true;
      }
      return false;
    });
  }
  // Signed in and joined to `sid` through the service, connected to the relay.
  void join(const std::string& sid = kCourseSid) {
    s().account().checkSignIn();
    ASSERT_TRUE(settles([&] {
      const AccountState a = s().accountState();
      return a.state == SignInState::signedIn && a.sessionsLoaded;
    }));
    s().joinSession(sid, true);
    ASSERT_TRUE(relay_.wait_until([&] { return relay_.connection_count() == 1 && client().state == kConnected; }));
  }
};

TEST_F(SessionScreenCourseTest, IHostThenStopHosting) {
  // In Receive mode the client claims no free host role by itself.
  s().setParamFromUi(0, 1);
  tick();
  join();
  ASSERT_TRUE(shows("I host"));
  ASSERT_TRUE(click("i-host"));
  EXPECT_EQ(s().param(0).value(), 0) << "I host switches to Send";
  ASSERT_TRUE(relayGot(0, R"("t":"host_request")"));
  // The relay grants the role only to a sending member: the mode comes first.
  const std::vector<std::string> texts = relay_.texts(0);
  const auto mode = std::find(texts.begin(), texts.end(), R"({"mode":"send","t":"mode"})");
  const auto request = std::find(texts.begin(), texts.end(), R"({"t":"host_request"})");
  ASSERT_NE(mode, texts.end());
  EXPECT_LT(mode - texts.begin(), request - texts.begin());
  ASSERT_TRUE(settles([&] { return client().hostPeer != 0 && client().hostPeer == client().myPeer; }));
  EXPECT_TRUE(shows("On air"));
  EXPECT_TRUE(shows("Stop hosting"));

  ASSERT_TRUE(click("stop-host"));
  ASSERT_TRUE(relayGot(0, R"("t":"host_release")"));
  EXPECT_TRUE(shows("You stopped hosting."));
  clock_.advance(5s);  // with the click's half second: 5.5 s
  EXPECT_TRUE(shows("You stopped hosting."));
  clock_.advance(500ms);
  EXPECT_FALSE(shows("You stopped hosting."));
}

TEST_F(SessionScreenCourseTest, ReceiveAndCustomStability) {
  join();
  ASSERT_TRUE(click("mode0"));
  EXPECT_EQ(s().param(0).value(), 0);
  ASSERT_TRUE(click("mode1"));
  EXPECT_EQ(s().param(0).value(), 1);
  ASSERT_TRUE(shows("Stability"));
  ASSERT_TRUE(click("stability3"));
  EXPECT_EQ(root().screen, 1);
  EXPECT_EQ(s().param(4).value(), 600);
  EXPECT_EQ(s().bufferChoice(), 3);
}

TEST_F(SessionScreenCourseTest, SettingsWheelDragTypingBeepAndSize) {
  root().screen = 1;
  frame();
  editor_.mouse_wheel(300, 400, -2);
  EXPECT_EQ(root().scrollOffset[1], 80);
  editor_.mouse_wheel(300, 400, 2);
  EXPECT_EQ(root().scrollOffset[1], 0);

  // A drag along the Buffer track gives whole tens only.
  const HitRegion* track = region("buffer");
  ASSERT_TRUE(track);
  auto [x, y] = pointOf(*track, 0.1f);
  editor_.mouse_down(x, y);
  for (float fx : {0.23f, 0.417f, 0.6f, 0.777f}) {
    const auto [mx, my] = pointOf(*track, fx);
    editor_.mouse_move(mx, my + 40);  // off the track, still steering it
    const double v = s().param(4).value();
    EXPECT_EQ(std::fmod(v, 10), 0) << v;
    EXPECT_GT(v, 100);
  }
  editor_.mouse_up(x, y);
  clock_.advance(500ms);

  type("buffer-val", "1600");
  EXPECT_EQ(s().param(4).value(), 1500);
  type("level-val", "\xe2\x88\x92" "12.5");
  EXPECT_DOUBLE_EQ(s().param(5).value(), -12.5);

  // "Play" arms the beep: the next block plays it into a silent track.
  s().reset_setup(48000, 256);
  s().set_param_from_host(0, 1.0);  // Receive
  ASSERT_TRUE(click("tone"));
  std::vector<float> in(256, 0.0f), outL(256, 0.0f), outR(256, 0.0f);
  float* ins[2] = {in.data(), in.data()};
  float* outs[2] = {outL.data(), outR.data()};
  s().process_block(kit::BlockArgs{ins, outs, 2, 2, 256, {}});
  bool sound = false;
  for (float v : outL) sound |= v != 0.0f;
  EXPECT_TRUE(sound);

  ASSERT_TRUE(click("scale2"));
  EXPECT_EQ(uiValue("scale", ""), "1.50");
  ASSERT_FALSE(platform_.resize_requests.empty());
  EXPECT_EQ(platform_.resize_requests.back(), (gui::PixelSize{840, 1140}));
  EXPECT_FLOAT_EQ(editor_.scale(), 1.5f);
  // At 150 % the clicks land where the bigger window draws the controls.
  ASSERT_TRUE(click("tone"));
}

// From the listed session "Jam" to a pasted link: the pasted session takes
// no title or owner of the one before.
TEST_F(SessionScreenCourseTest, PasteALinkAndConnect) {
  join("abcdefghijklmnopqrstuv");
  ASSERT_TRUE(shows("Jam"));
  ASSERT_TRUE(shows("Ada's session - 1 person"));
  const std::string claims = R"({"sid":")" + std::string(kCourseSid) + R"(","v":1,"uid":77})";
  const std::string token =
      base64url_encode(ByteSpan(reinterpret_cast<const uint8_t*>(claims.data()), claims.size())) + ".sig";
  const std::string link = makeSessionLink(token, "wss://relay1.hv.test/session/ws", "hv.test");
  platform_.clipboard_text = link + "\r\n";
  root().screen = 1;  // as the header's settings button opens it
  ASSERT_TRUE(click("adv"));
  ASSERT_TRUE(root().advancedOpen);
  ASSERT_TRUE(click("adv-paste"));
  EXPECT_EQ(root().pasteText, "relay1.hv.test/session/ABCDEF...");
  EXPECT_EQ(s().pastedLink(), link);
  ASSERT_TRUE(click("adv-connect"));
  EXPECT_EQ(root().screen, 0);
  ASSERT_TRUE(relay_.wait_until([&] { return relay_.connection_count() == 2 && client().state == kConnected; }));
  EXPECT_TRUE(shows("Session from a pasted token"));
  EXPECT_TRUE(shows("Halvern session - 1 person"));
  EXPECT_FALSE(shows("Jam"));
  EXPECT_TRUE(shows("Leave"));
  EXPECT_EQ(root().pasteText.find(".sig"), std::string::npos);
  ASSERT_TRUE(click("leave-pasted"));
  EXPECT_FALSE(s().engine().client().running.load());
  EXPECT_EQ(s().pastedLink(), link) << "the pasted link stays for another Connect";
}

TEST_F(SessionScreenCourseTest, LinkDroppedThenTryNow) {
  join();
  frame();
  relay_.drop(0);
  ASSERT_TRUE(settles([&] { return client().state == kReconnecting || client().state == kConnecting; }));
  EXPECT_TRUE(shows("Connection lost. Reconnecting..."));
  EXPECT_TRUE(shows("Lost"));
  // The first backoff is 200 to 300 ms, on the client's clock.
  EXPECT_TRUE(shows("Audio picks up by itself. Next try in 1 s."));
  // The fake clock stands still, so only "Try now" ends the backoff.
  ASSERT_TRUE(click("banner-Try now", false));
  ASSERT_TRUE(relay_.wait_until([&] { return relay_.connection_count() == 2 && client().state == kConnected; }));
  EXPECT_FALSE(shows("Connection lost. Reconnecting..."));
}

TEST_F(SessionScreenCourseTest, CopyDiagnostics) {
  join();
  ASSERT_TRUE(click("details"));
  EXPECT_EQ(root().screen, 2);
  ASSERT_TRUE(click("diag"));
  ASSERT_TRUE(platform_.clipboard_text);
  const std::string report = *platform_.clipboard_text;
  EXPECT_EQ(std::count(report.begin(), report.end(), '\n'), 6);
  EXPECT_EQ(report.rfind("Halvern Session 0.4.7 plugin (linux)\nstate Connected, mode send", 0), 0u);
  for (const char* secret : {"device-token", "token", "relay1", "sig"}) {
    EXPECT_EQ(report.find(secret), std::string::npos) << secret;
  }
  EXPECT_TRUE(shows("Diagnostics copied"));
  clock_.advance(3s);  // with the click's half second: 3.5 s
  EXPECT_TRUE(shows("Diagnostics copied"));
  clock_.advance(500ms);
  EXPECT_TRUE(shows("Updated every second"));
}

}  // namespace
}  // namespace hv::plugin
