/*
 * Runs the X11 frame source against an Xvfb server and checks when a pass gives a picture, a
 * resize or nothing. The fixture gets a monitor id from the window list, because a source is
 * opened by that id. The tests then change the screen between calls to next_frame with test
 * windows, xrandr and pointer warps. Each pass is judged against the one before, so the order of
 * the calls is part of what is tested.
 */
#include "platform/x11/x11_frame_source.h"

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <cstdlib>

#include "testing/x11/test_window_process.h"
#include "platform/x11/x11_window_list.h"
#include "testing/desktop/child_process.h"
#include "testing/desktop/xvfb.h"

namespace hv::platform {
namespace {

using Kind = video::FrameSource::Next::Kind;
using testing::TestWindow;

class X11FrameSourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    HV_REQUIRE_TOOLS("Xvfb", "xrandr");
    ASSERT_TRUE(xvfb_.ok()) << xvfb_.error();
    auto list = X11WindowList::connect(xvfb_.display().c_str());
    ASSERT_TRUE(list) << list.error();
    list_ = std::move(*list);
    const auto monitors = list_->monitors();
    ASSERT_FALSE(monitors.empty());
    monitor_ = monitors[0].id;
  }
  // Records a failed open and returns null, so callers assert on the result before using it.
  std::unique_ptr<X11FrameSource> open_source() {
    auto s = X11FrameSource::open(monitor_, xvfb_.display().c_str());
    EXPECT_TRUE(s) << (s ? "" : s.error());
    return s ? std::move(*s) : nullptr;
  }
  static Bytes pixel(const video::CapturedFrame& f, uint32_t x, uint32_t y) {
    // Rows are stride bytes apart and pixels four bytes wide: with a stride of 1280, (10, 20)
    // starts at byte 25640.
    const uint8_t* p = f.pixels.data() + y * f.stride + x * 4;
    return Bytes(p, p + 3);  // blue, green, red; the fourth byte is the server's
  }
  // Waits for xrandr to end, so the new layout is in place before the next pass. A failed ASSERT
  // leaves only this helper, not the test that called it.
  void xrandr(std::vector<std::string> args) {
    args.insert(args.begin(), "xrandr");
    const auto end = hv::testing::run_child(args, {{"DISPLAY", xvfb_.display()}});
    ASSERT_EQ(end.exit_code, 0) << end.output;
  }

  // Declared first and so destroyed last: list_ disconnects while the server still runs.
  hv::testing::XvfbServer xvfb_;
  std::unique_ptr<X11WindowList> list_;
  int64_t monitor_ = 0;
};

TEST_F(X11FrameSourceTest, PicturesOnlyWhenSomethingChanged) {
  // Covers x 10 to 49 and y 20 to 49, so (49, 49) below is its last pixel and (50, 20) lies just
  // outside. The colour 3366cc reads back as cc, 66, 33 because blue comes first.
  TestWindow blue(xvfb_.display(), {"--colour", "3366cc", "--geometry", "40x30+10+20"});
  auto source = open_source();
  ASSERT_TRUE(source);
  auto first = source->next_frame(false);
  ASSERT_TRUE(first) << first.error();
  ASSERT_EQ(first->kind, Kind::kFrame) << "the first pass always has a picture";
  const auto& f = first->frame;
  EXPECT_EQ(f.width, 320u);
  EXPECT_EQ(f.height, 240u);
  EXPECT_EQ(pixel(f, 10, 20), (Bytes{0xcc, 0x66, 0x33}));
  EXPECT_EQ(pixel(f, 49, 49), (Bytes{0xcc, 0x66, 0x33}));
  EXPECT_EQ(pixel(f, 50, 20), (Bytes{0, 0, 0}));

  EXPECT_EQ(source->next_frame(false)->kind, Kind::kNone) << "nothing changed";
  TestWindow red(xvfb_.display(), {"--colour", "ff0000", "--geometry", "20x20+100+100"});
  auto changed = source->next_frame(false);
  ASSERT_EQ(changed->kind, Kind::kFrame);
  EXPECT_EQ(pixel(changed->frame, 105, 105), (Bytes{0, 0, 0xff}));
  // A change is reported once; the pass after it is quiet again.
  EXPECT_EQ(source->next_frame(false)->kind, Kind::kNone);
}

TEST_F(X11FrameSourceTest, DisplayNameScreenIsTheOneCaptured) {
  // The server has screen 0 only: a name picking screen 3 reaches no root,
  // for the capture as for the window walk.
  const std::string other_screen = xvfb_.display() + ".3";
  EXPECT_FALSE(X11FrameSource::open(monitor_, other_screen.c_str()));
  EXPECT_FALSE(X11WindowList::connect(other_screen.c_str()));
  // The same name with screen 0 opens, so it is the screen number that made the others fail.
  EXPECT_TRUE(X11FrameSource::open(monitor_, (xvfb_.display() + ".0").c_str()));
}

TEST_F(X11FrameSourceTest, PointerCountsOnlyWhileShown) {
  auto source = open_source();
  ASSERT_TRUE(source);
  // Uses up the first picture, which comes in any case, so that later ones are due to the pointer
  // alone.
  ASSERT_EQ(source->next_frame(false)->kind, Kind::kFrame);
  EXPECT_EQ(source->next_frame(false)->kind, Kind::kNone);
  EXPECT_EQ(source->next_frame(true)->kind, Kind::kFrame) << "showing the pointer changes the picture";
  EXPECT_EQ(source->next_frame(true)->kind, Kind::kNone);

  // A second client moves the pointer, as a user would, independently of the source's connection.
  xcb_connection_t* c = xcb_connect(xvfb_.display().c_str(), nullptr);
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  xcb_warp_pointer(c, XCB_NONE, root, 0, 0, 0, 0, 7, 9);
  // The server handles a client's requests in order, so this reply proves that the warp has been
  // carried out. Without the wait, next_frame could run before the move.
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  EXPECT_EQ(source->next_frame(true)->kind, Kind::kFrame) << "the pointer moved";
  xcb_warp_pointer(c, XCB_NONE, root, 0, 0, 0, 0, 30, 30);
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  EXPECT_EQ(source->next_frame(false)->kind, Kind::kFrame) << "hiding it changes the picture too";
  // The pointer was already hidden in the last pass, so this move must go unnoticed.
  xcb_warp_pointer(c, XCB_NONE, root, 0, 0, 0, 0, 40, 40);
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  EXPECT_EQ(source->next_frame(false)->kind, Kind::kNone) << "a hidden pointer's moves don't count";
  xcb_disconnect(c);
}

TEST_F(X11FrameSourceTest, MonitorSizeChangeDropsThatPicture) {
  // Width and height are given as pixels/millimetres, followed by the offset; "none" ties the
  // monitor to no output.
  xrandr({"--setmonitor", "HALF", "160/40x240/60+0+0", "none"});
  const auto monitors = list_->monitors();
  auto half = std::find_if(monitors.begin(), monitors.end(), [](const auto& m) { return m.device_name == "HALF"; });
  ASSERT_NE(half, monitors.end());
  auto source = X11FrameSource::open(half->id, xvfb_.display().c_str());
  ASSERT_TRUE(source);
  auto first = (*source)->next_frame(false);
  ASSERT_EQ(first->kind, Kind::kFrame);
  EXPECT_EQ(first->frame.width, 160u);
  // Setting the monitor again under its old name keeps the id the source was opened with, so the
  // source sees a resize from 160x240 to 100x200 and not a lost monitor.
  xrandr({"--delmonitor", "HALF"});
  xrandr({"--setmonitor", "HALF", "100/40x200/60+20+10", "none"});
  // The pass that notices the new size brings no picture; the next one has it at the new size.
  EXPECT_EQ((*source)->next_frame(false)->kind, Kind::kResized);
  auto resized = (*source)->next_frame(false);
  ASSERT_EQ(resized->kind, Kind::kFrame);
  EXPECT_EQ(resized->frame.width, 100u);
  EXPECT_EQ(resized->frame.height, 200u);
  EXPECT_EQ((*source)->monitor_rect(), (video::ScreenRect{20, 10, 120, 210}));
}

TEST_F(X11FrameSourceTest, MonitorMoveKeepsTheImageAndShowsTheNewPlace) {
  // Spans x 170 to 189 on the screen, outside LEFT at first. Once LEFT starts at 160 the window is
  // at 10 to 29 within it, so pixel (15, 15) turns from black to green.
  TestWindow green(xvfb_.display(), {"--colour", "00ff00", "--geometry", "20x20+170+10"});
  xrandr({"--setmonitor", "LEFT", "160/40x240/60+0+0", "none"});
  const auto monitors = list_->monitors();
  auto left = std::find_if(monitors.begin(), monitors.end(), [](const auto& m) { return m.device_name == "LEFT"; });
  ASSERT_NE(left, monitors.end());
  auto source = X11FrameSource::open(left->id, xvfb_.display().c_str());
  ASSERT_TRUE(source);
  auto first = (*source)->next_frame(false);
  ASSERT_EQ(first->kind, Kind::kFrame);
  EXPECT_EQ(pixel(first->frame, 15, 15), (Bytes{0, 0, 0}));
  // Kept only to compare addresses: a move without a new size must reuse the image buffer.
  const uint8_t* image = first->frame.pixels.data();
  xrandr({"--delmonitor", "LEFT"});
  xrandr({"--setmonitor", "LEFT", "160/40x240/60+160+0", "none"});
  auto moved = (*source)->next_frame(false);
  ASSERT_EQ(moved->kind, Kind::kFrame) << "a move is no resize";
  EXPECT_EQ(moved->frame.pixels.data(), image) << "the same image";
  EXPECT_EQ(moved->frame.width, 160u);
  EXPECT_EQ(pixel(moved->frame, 15, 15), (Bytes{0, 0xff, 0}));
  EXPECT_EQ((*source)->monitor_rect(), (video::ScreenRect{160, 0, 320, 240}));
}

TEST_F(X11FrameSourceTest, RefusesWithoutASession) {
  EXPECT_FALSE(X11FrameSource::open(123456, xvfb_.display().c_str())) << "no such monitor";
  EXPECT_EQ(X11FrameSource::open(monitor_, ":999").error(), kNeedsX11Text);
  const char* old = getenv("WAYLAND_DISPLAY");
  // The environment belongs to the whole process, so the variable is put back below, or unset if
  // it wasn't there, for the tests that follow.
  setenv("WAYLAND_DISPLAY", "wayland-0", 1);
  EXPECT_EQ(x11_capture_unsupported(), kNeedsX11Text);
  if (old) setenv("WAYLAND_DISPLAY", old, 1); else unsetenv("WAYLAND_DISPLAY");
}

}  // namespace
}  // namespace hv::platform
