// Remote control end to end: two sessions on the relay double, the host
// with the XTest injector on a private X server, and a test window on it
// that reports the input it gets.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <cstdlib>

#include "desktop/session/tests/two_sessions_fixture.h"
#include "platform/screen/share_area.h"
#include "platform/x11/x11_input_injector.h"
#include "testing/desktop/child_process.h"
#include "testing/desktop/x_typist/x_key_typist.h"
#include "testing/desktop/xvfb.h"
#include "testing/x11/test_window_process.h"

namespace hv::session {
namespace {

using namespace std::chrono_literals;
using records::InputButton;
using records::InputKey;
using records::InputMove;
using records::InputText;
using records::InputWheel;
using Lines = std::vector<std::string>;

class RemoteControlOnX11Test : public RemoteControlTwoSessionsBase {
 protected:
  void SetUp() override {
    HV_REQUIRE_TOOLS("Xvfb");
    ASSERT_TRUE(xvfb_.ok()) << xvfb_.error();
    // 201 × 151 at (60, 40): area position 32768 is its pixel (100, 75).
    window_ = std::make_unique<testing::TestWindow>(xvfb_.display(),
                                                    std::vector<std::string>{"--geometry", "201x151+60+40"});
    ASSERT_NE(window_->id(), 0);
    auto shared = std::make_shared<video::CaptureSource>();
    shared->id = "w:" + std::to_string(window_->id());
    shared->x = 60, shared->y = 40, shared->w = 201, shared->h = 151;
    area_->set(shared);
    auto injector = platform::X11InputInjector::open(area_, xvfb_.display().c_str());
    ASSERT_TRUE(injector) << injector.error();
    injector_ = std::move(*injector);
  }

  // What the window reports up to and with the first line `last`.
  Lines until(const std::string& last) {
    Lines lines = window_->lines_until([&](const std::string& l) { return l == last; });
    EXPECT_TRUE(!lines.empty() && lines.back() == last) << ::testing::PrintToString(lines);
    return lines;
  }

  // Keys and pointer buttons down on the display now.
  bool anything_down() {
    xcb_connection_t* c = xcb_connect(xvfb_.display().c_str(), nullptr);
    xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    auto* keys = xcb_query_keymap_reply(c, xcb_query_keymap(c), nullptr);
    auto* pointer = xcb_query_pointer_reply(c, xcb_query_pointer(c, root), nullptr);
    bool down = !keys || !pointer || (pointer->mask & 0x1f00) != 0;
    for (int i = 0; keys && i < 32; ++i) down = down || keys->keys[i] != 0;
    std::free(keys);
    std::free(pointer);
    xcb_disconnect(c);
    return down;
  }

  hv::testing::XvfbServer xvfb_;
  std::unique_ptr<testing::TestWindow> window_;
  std::shared_ptr<video::ShareAreaSlot> area_ = video::make_share_area();
  std::shared_ptr<video::InputInjector> injector_;
};

TEST_F(RemoteControlOnX11Test, TheViewersInputReachesTheSharedWindowAndNothingStaysDown) {
  Member host, viewer;
  ASSERT_NO_FATAL_FAILURE(join_and_share(host, viewer, injector_));
  grant(host, viewer);

  send(viewer, {InputMove{32768, 32768}});
  EXPECT_EQ(until("motion 100 75"), (Lines{"motion 100 75"}));
  send(viewer, {InputButton{0, true, 65535, 0}, InputButton{0, false, 65535, 0}, InputWheel{0, -120},
                InputWheel{120, 0}, InputKey{0x04, true}, InputKey{0x04, false}, InputText{"é"}});
  const Lines got = until("key-up 38 61");
  EXPECT_EQ(got, (Lines{"motion 200 0", "button-down 1 200 0", "motion 200 0", "button-up 1 200 0",
                        "button-down 5 200 0", "button-up 5 200 0", "button-down 6 200 0", "button-up 6 200 0",
                        "key-down 38 61", "key-up 38 61"}));
  const Lines typed = window_->lines_until([](const std::string& l) { return l.starts_with("key-up"); });
  ASSERT_EQ(typed.size(), 2u) << ::testing::PrintToString(typed);
  EXPECT_TRUE(typed[0].starts_with("key-down ") && typed[0].ends_with(" e9")) << typed[0];

  // The controller holds Shift and the right button when the host revokes: the host lets go of both.
  send(viewer, {InputKey{0xE1, true}, InputButton{1, true, 32768, 32768}});
  EXPECT_EQ(until("button-down 3 100 75"), (Lines{"key-down 50 ffe1", "motion 100 75", "button-down 3 100 75"}));
  session_revoke_control(*host.session, "stopped");
  EXPECT_EQ(until("button-up 3 100 75"), (Lines{"key-up 50 ffe1", "motion 100 75", "button-up 3 100 75"}));
  EXPECT_FALSE(anything_down());
  end_control(host, viewer, "stopped");

  // Escape held on the host's own keyboard revokes control.
  grant(host, viewer);
  hv::testing::XKeyTypist host_keyboard(xvfb_.display());
  ASSERT_TRUE(host_keyboard.ok());
  const size_t revoked = num_sent(0, "control_revoke");
  ASSERT_TRUE(host_keyboard.press("ESC", true));
  wait_sent(0, "control_revoke", revoked + 1);
  ASSERT_TRUE(host_keyboard.press("ESC", false));
  end_control(host, viewer, "esc");

  for (Member* m : {&host, &viewer}) {
    session_stop(*m->session);
    EXPECT_TRUE(session_wait_finished(*m->session, 10s));
  }
}

}  // namespace
}  // namespace hv::session
