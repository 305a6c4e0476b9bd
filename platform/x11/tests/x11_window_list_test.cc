/*
 * Runs the X11 window list against a private Xvfb whose windows belong to child processes with
 * known titles, states and places. Each test compares what the list reports with what those
 * windows were opened with. Where a test needs server state that no window provides, it sets it up
 * through its own connection or the xrandr tool.
 */
#include "platform/x11/x11_window_list.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "testing/x11/test_window_process.h"
#include "testing/desktop/child_process.h"
#include "testing/desktop/xvfb.h"

namespace hv::platform {
namespace {

using video::ScreenRect;
using video::WindowFacts;
using testing::TestWindow;

class X11WindowListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    HV_REQUIRE_TOOLS("Xvfb");
    ASSERT_TRUE(xvfb_.ok()) << xvfb_.error();
    auto list = X11WindowList::connect(xvfb_.display().c_str());
    ASSERT_TRUE(list) << list.error();
    list_ = std::move(*list);
  }
  // A window that did not come up is reported but still handed back, as EXPECT does not end the
  // test.
  std::unique_ptr<TestWindow> open(std::vector<std::string> args) {
    auto w = std::make_unique<TestWindow>(xvfb_.display(), std::move(args));
    EXPECT_NE(w->id(), 0) << "the test window did not come up";
    return w;
  }
  // The result points into `list`, so the vector must outlive it; null when no entry has the id.
  static const WindowFacts* find(const std::vector<WindowFacts>& list, int64_t id) {
    auto it = std::find_if(list.begin(), list.end(), [&](const WindowFacts& f) { return f.id == id; });
    return it == list.end() ? nullptr : &*it;
  }

  // Declared before the list so that it is destroyed after it: the list's connection closes while
  // the server still runs.
  hv::testing::XvfbServer xvfb_;
  std::unique_ptr<X11WindowList> list_;
};

TEST_F(X11WindowListTest, WindowsTopFirstWithTheirFacts) {
  auto plain = open({"--title", "Plain", "--geometry", "200x150+10+20"});
  auto iconic = open({"--title", "Iconic", "--state", "iconic"});
  auto hidden = open({"--title", "Hidden", "--state", "hidden"});
  auto skip = open({"--title", "Skip", "--state", "skip-taskbar"});
  auto utility = open({"--title", "Utility", "--type", "utility"});
  auto dialog = open({"--title", "Dialog", "--type", "dialog"});
  auto through = open({"--title", "Через", "--click-through", "--geometry", "50x40+100+60"});

  const auto windows = list_->windows(100);
  std::vector<int64_t> ours;
  // Leaves out windows with no known owner and those of the test process itself, so only the child
  // processes' windows are compared.
  for (const auto& f : windows)
    if (f.pid != 0 && f.pid != uint32_t(getpid())) ours.push_back(f.id);
  // Newest first: each window opens above the earlier ones, so the expected order is the reverse
  // of the order of opening.
  EXPECT_EQ(ours, (std::vector<int64_t>{through->id(), dialog->id(), utility->id(), skip->id(), hidden->id(),
                                        iconic->id(), plain->id()}));

  const WindowFacts* p = find(windows, plain->id());
  ASSERT_TRUE(p);
  EXPECT_TRUE(p->visible);
  EXPECT_FALSE(p->tool || p->minimised || p->cloaked || p->click_through);
  EXPECT_EQ(p->title, "Plain");
  // The rectangle holds edges, not a size: 200x150 at 10,20 ends at 10 + 200 = 210 and 20 + 150 =
  // 170.
  EXPECT_EQ(p->frame, (ScreenRect{10, 20, 210, 170}));
  EXPECT_EQ(p->pid, uint32_t(plain->pid())) << "the owner from the X-Resource extension";

  EXPECT_TRUE(find(windows, iconic->id())->minimised);
  EXPECT_TRUE(find(windows, hidden->id())->minimised);
  EXPECT_TRUE(find(windows, skip->id())->tool);
  EXPECT_TRUE(find(windows, utility->id())->tool);
  EXPECT_FALSE(find(windows, dialog->id())->tool);
  const WindowFacts* t = find(windows, through->id());
  EXPECT_TRUE(t->click_through);
  EXPECT_EQ(t->title, "Через");

  // The limit cuts the list: seven windows are open, two come back.
  EXPECT_EQ(list_->windows(2).size(), 2u);
  EXPECT_EQ(list_->window(plain->id())->title, "Plain");
}

// Windows on another virtual desktop count as cloaked; sticky ones never.
TEST_F(X11WindowListTest, OtherDesktopIsCloaked) {
  auto here = open({"--title", "Here", "--desktop", "0"});
  auto there = open({"--title", "There", "--desktop", "1"});
  // 4294967295 is 0xFFFFFFFF, the EWMH desktop number for a window shown on all desktops.
  auto sticky = open({"--title", "Sticky", "--desktop", "4294967295"});
  // Must run before the property is set below: with no current desktop to compare with, a window's
  // own desktop number must not hide it.
  EXPECT_FALSE(list_->window(there->id())->cloaked) << "no current desktop known";

  xcb_connection_t* c = xcb_connect(xvfb_.display().c_str(), nullptr);
  ASSERT_FALSE(xcb_connection_has_error(c));
  const char* name = "_NET_CURRENT_DESKTOP";
  xcb_intern_atom_reply_t* a = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(strlen(name)), name), nullptr);
  ASSERT_TRUE(a);
  const uint32_t current = 0;
  // The test plays the window manager's part here: EWMH keeps the current desktop as a 32-bit
  // cardinal on the root window.
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, xcb_setup_roots_iterator(xcb_get_setup(c)).data->root, a->atom,
                      XCB_ATOM_CARDINAL, 32, 1, &current);
  free(a);
  // Waits for a reply so that the property is in place before the list, on another connection,
  // reads it.
  free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  xcb_disconnect(c);

  EXPECT_FALSE(list_->window(here->id())->cloaked);
  EXPECT_TRUE(list_->window(there->id())->cloaked);
  EXPECT_FALSE(list_->window(sticky->id())->cloaked);
}

TEST_F(X11WindowListTest, VanishedWindowFailsOnlyItsOwnQuery) {
  auto gone = open({"--title", "Gone"});
  auto kept = open({"--title", "Kept", "--geometry", "220x160+0+0"});
  const int64_t gone_id = gone->id();
  gone->close_now();
  // The id was valid a moment ago, so this covers a window that goes away between listing and
  // querying.
  EXPECT_EQ(list_->window(gone_id), std::nullopt);
  EXPECT_EQ(list_->window(0), std::nullopt);
  const auto listed = list_->windows(100);
  // The stale window must neither show up nor cut the walk short: the other window is still listed
  // with its title.
  EXPECT_EQ(find(listed, gone_id), nullptr);
  const WindowFacts* left = find(listed, kept->id());
  ASSERT_NE(left, nullptr);
  EXPECT_EQ(left->title, "Kept");
}

TEST_F(X11WindowListTest, RandrMonitors) {
  // The geometry is width in pixels/mm x height in pixels/mm + x + y, and "none" ties the monitor
  // to no output. The two stand side by side, so RIGHT spans 160 to 160 + 160 = 320.
  for (auto args : {std::vector<std::string>{"xrandr", "--setmonitor", "LEFT", "160/40x240/60+0+0", "none"},
                    std::vector<std::string>{"xrandr", "--setmonitor", "RIGHT", "160/40x240/60+160+0", "none"}}) {
    const auto end = hv::testing::run_child(args, {{"DISPLAY", xvfb_.display()}});
    ASSERT_EQ(end.exit_code, 0) << end.output;
  }
  const auto monitors = list_->monitors();
  std::vector<std::pair<std::string, ScreenRect>> seen;
  for (const auto& m : monitors) seen.push_back({m.device_name, *m.rect});
  // Looks for each monitor instead of comparing the whole list, so further monitors and their
  // order do not matter.
  EXPECT_NE(std::find(seen.begin(), seen.end(), std::pair{std::string("LEFT"), ScreenRect{0, 0, 160, 240}}), seen.end());
  EXPECT_NE(std::find(seen.begin(), seen.end(), std::pair{std::string("RIGHT"), ScreenRect{160, 0, 320, 240}}),
            seen.end());
}

TEST(ProcessImageNameTest, FromProc) {
  EXPECT_EQ(process_image_name_from_proc(uint32_t(getpid())), "hv_platform_x11_tests");
  EXPECT_EQ(process_image_name_from_proc(0), "");
  // Far above the highest process id Linux can give out, so there is no such /proc entry, and the
  // answer is an empty name, not an error.
  EXPECT_EQ(process_image_name_from_proc(4000000000u), "");
}

}  // namespace
}  // namespace hv::platform
