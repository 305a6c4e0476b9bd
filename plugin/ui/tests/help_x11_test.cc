// The editor in a real window: a root view on the scripted port, embedded
// in a host's window on a private Xvfb, driven through the help screen by
// XTest (a topic, a typed query, an article, back) as a user would.
#include <poll.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <functional>

#include <gtest/gtest.h>

#include "platform/plugin_gui_x11/x11_editor_window.h"
#include "plugin/ui/root_view.h"
#include "testing/desktop/child_process.h"
#include "testing/desktop/xvfb.h"
#include "testing/plugin_ui/fake_plugin_port.h"

namespace hv::plugin::hui {
namespace {

using namespace std::chrono_literals;

class HelpX11Test : public ::testing::Test {
 protected:
  void SetUp() override {
    HV_REQUIRE_TOOLS("Xvfb");
    ASSERT_TRUE(xvfb_.ok()) << xvfb_.error();
    c_ = xcb_connect(xvfb_.display().c_str(), nullptr);
    ASSERT_FALSE(xcb_connection_has_error(c_));
    root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
    parent_ = xcb_generate_id(c_);
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, parent_, root_, 0, 0, 900, 1200, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_map_window(c_, parent_);
    xcb_flush(c_);
    for (const auto& [id, bytes] : editorFonts()) ASSERT_TRUE(editor_.load_font(id, bytes));
    editor_.enable_mouse_over(true);
    root_view_ = &static_cast<HRoot&>(
        editor_.attach_control(std::make_unique<HRoot>(Rect{0, 0, 560, 760}, port_, editor_.fonts())));
    auto w = gui::X11EditorWindow::open(editor_, parent_, {.display = xvfb_.display()});
    ASSERT_TRUE(w) << w.error();
    window_ = std::move(*w);
  }

  bool viewable() {
    auto* a = xcb_get_window_attributes_reply(c_, xcb_get_window_attributes(c_, window_->window()), nullptr);
    const bool yes = a != nullptr && a->map_state == XCB_MAP_STATE_VIEWABLE;
    std::free(a);
    return yes;
  }

  void TearDown() override {
    window_.reset();
    if (c_ != nullptr) xcb_disconnect(c_);
  }

  // Runs the window as a host does, on its descriptor and a 16 ms frame timer, until `done`.
  bool pumpUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    for (;;) {
      window_->on_frame_tick();
      if (done()) return true;
      if (std::chrono::steady_clock::now() > deadline) return false;
      pollfd p{window_->fd(), POLLIN, 0};
      ::poll(&p, 1, 16);
    }
  }
  void fake(uint8_t type, uint8_t detail, int16_t x = 0, int16_t y = 0) {
    xcb_test_fake_input(c_, type, detail, XCB_CURRENT_TIME, root_, x, y, 0);
  }
  void click(int16_t x, int16_t y) {
    port_.fakeClock.advance(1s);  // never a double click
    fake(XCB_MOTION_NOTIFY, 0, x, y);
    fake(XCB_BUTTON_PRESS, 1);
    fake(XCB_BUTTON_RELEASE, 1);
    xcb_flush(c_);
  }
  void type(std::initializer_list<uint8_t> codes) {
    for (uint8_t code : codes) {
      fake(XCB_KEY_PRESS, code);
      fake(XCB_KEY_RELEASE, code);
    }
    xcb_flush(c_);
  }

  hv::testing::XvfbServer xvfb_{"1000x1300x24"};
  hv::testing::FakePluginPort port_;
  gui::Editor editor_{560, 760, 1, port_.fakeClock};
  HRoot* root_view_ = nullptr;
  xcb_connection_t* c_ = nullptr;
  xcb_window_t root_ = 0;
  xcb_window_t parent_ = 0;
  std::unique_ptr<gui::X11EditorWindow> window_;
};

TEST_F(HelpX11Test, TopicQueryArticleAndBack) {
  HRoot& r = *root_view_;
  r.openHelpHome();
  r.SetDirty();
  ASSERT_TRUE(pumpUntil([&] { return viewable() && !r.hits.empty(); }));
  window_->sync();
  // The first topic card of the home view.
  click(148, 465);
  ASSERT_TRUE(pumpUntil([&] { return r.helpCategory == 0; }));
  // The search box opens an entry; "firewall" and Return complete it.
  click(280, 84);
  ASSERT_TRUE(pumpUntil([&] { return editor_.text_entry_open(); }));
  constexpr uint8_t kF = 41, kI = 31, kR = 27, kE = 26, kW = 25, kA = 38, kL = 46, kReturn = 36;  // evdev codes
  type({kF, kI, kR, kE, kW, kA, kL, kL, kReturn});
  ASSERT_TRUE(pumpUntil([&] { return !editor_.text_entry_open(); }));
  EXPECT_EQ(r.helpQuery, "firewall");
  EXPECT_EQ(r.helpCategory, -1);
  // The first result row opens its article.
  click(280, 174);
  ASSERT_TRUE(pumpUntil([&] { return r.helpEntry >= 0; }));
  EXPECT_EQ(r.help.entries[static_cast<size_t>(r.helpEntry)].title, "My firewall or office network blocks it");
  // Back returns to the results, and the window shows what the editor drew.
  click(28, 28);
  ASSERT_TRUE(pumpUntil([&] { return r.helpEntry == -1; }));
  EXPECT_EQ(r.helpQuery, "firewall");
  EXPECT_EQ(r.screen, 3);
}

}  // namespace
}  // namespace hv::plugin::hui
