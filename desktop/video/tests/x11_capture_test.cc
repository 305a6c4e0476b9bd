// Screen capture and share targets on a private X server: the veil's hatch
// covers a veiled application's windows where they show, and nothing else.
#include <gtest/gtest.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <filesystem>
#include <mutex>

#include "desktop/video/screen_capture.h"
#include "desktop/video/share_targets.h"
#include "desktop/video/veil.h"
#include "platform/x11/x11_frame_source.h"
#include "platform/x11/x11_window_list.h"
#include "testing/desktop/child_process.h"
#include "testing/desktop/xvfb.h"
#include "testing/notifier.h"
#include "testing/temp_dir.h"
#include "testing/x11/test_window_process.h"

namespace hv::platform {
namespace {

using hv::testing::TestWindow;

struct Frame {
  Bytes pixels;
  uint32_t width = 0, height = 0, stride = 0;
  // Blue, green and red of a pixel.
  Bytes at(uint32_t x, uint32_t y) const {
    const uint8_t* p = pixels.data() + size_t(y) * stride + size_t(x) * 4;
    return Bytes(p, p + 3);
  }
};

const Bytes kHatchLine{58, 58, 58}, kHatch{36, 36, 36}, kGreen{0, 0xff, 0}, kRed{0, 0, 0xff}, kBlue{0xff, 0, 0},
    kWhite{0xff, 0xff, 0xff}, kBlack{0, 0, 0};

// A veiled application (a copy of the test window program under another
// name) at 100 × 80 + 20 + 20, its lower right quarter under an ordinary
// test window, another ordinary one beside it, and a window of this test
// process whose own name is veiled too.
class X11CaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    HV_REQUIRE_TOOLS("Xvfb");
    ASSERT_TRUE(xvfb_.ok()) << xvfb_.error();
    auto list = X11WindowList::connect(xvfb_.display().c_str());
    ASSERT_TRUE(list) << list.error();
    list_ = std::move(*list);
    const std::filesystem::path veiled_program = dir_.path() / "hv-veiled-app";
    std::filesystem::copy_file(hv::testing::test_window_program(), veiled_program);
    veiled_ = std::make_unique<TestWindow>(veiled_program.string(), xvfb_.display(),
                                           std::vector<std::string>{"--colour", "00ff00", "--geometry", "100x80+20+20"});
    cover_ = std::make_unique<TestWindow>(xvfb_.display(),
                                          std::vector<std::string>{"--colour", "ff0000", "--geometry", "50x50+70+60"});
    plain_ = std::make_unique<TestWindow>(xvfb_.display(),
                                          std::vector<std::string>{"--colour", "0000ff", "--geometry", "60x60+200+100"});
    ASSERT_TRUE(veiled_->id() && cover_->id() && plain_->id());
    open_own_window();
    veil_ = {"hv-veiled-app", process_image_name_from_proc(uint32_t(getpid()))};
  }
  void TearDown() override {
    if (own_) xcb_disconnect(own_);
  }

  // A white 40 × 40 window at (200, 20), owned by this process.
  void open_own_window() {
    own_ = xcb_connect(xvfb_.display().c_str(), nullptr);
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(own_)).data;
    const xcb_window_t w = xcb_generate_id(own_);
    const uint32_t white = 0xffffff;
    xcb_create_window(own_, XCB_COPY_FROM_PARENT, w, screen->root, 200, 20, 40, 40, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, XCB_CW_BACK_PIXEL, &white);
    xcb_map_window(own_, w);
    std::free(xcb_get_input_focus_reply(own_, xcb_get_input_focus(own_), nullptr));
  }

  // The first frame of a capture of `target`.
  Frame capture(const std::string& target) {
    video::CaptureEnvironment env = x11_capture_environment(*list_);
    const std::string display = xvfb_.display();
    env.unsupported = [] { return std::string(); };  // the display is named here, not in $DISPLAY
    env.open_source = [display](int64_t monitor) -> Result<std::unique_ptr<video::FrameSource>, std::string> {
      auto source = X11FrameSource::open(monitor, display.c_str());
      if (!source) return Unexpected(source.error());
      return std::unique_ptr<video::FrameSource>(std::move(*source));
    };
    std::mutex mu;
    Frame first;
    hv::testing::Notifier arrived;
    auto started = video::screen_capture_start(
        target, 30,
        [&](ByteSpan pixels, uint32_t width, uint32_t height, uint32_t stride) {
          {
            std::lock_guard lock(mu);
            if (first.width == 0) first = {Bytes(pixels.begin(), pixels.end()), width, height, stride};
          }
          arrived.notify();
        },
        env, veil_);
    EXPECT_TRUE(started) << started.error();
    if (!started) return {};
    EXPECT_TRUE(arrived.wait([&] { return first.width != 0; }));
    (*started)->stop();
    return first;
  }

  std::string monitor_target() {
    const auto monitors = list_->monitors();
    return monitors.empty() ? "" : std::to_string(monitors[0].id);
  }

  hv::testing::XvfbServer xvfb_;
  hv::testing::TempDir dir_;
  std::unique_ptr<X11WindowList> list_;
  std::unique_ptr<TestWindow> veiled_, cover_, plain_;
  xcb_connection_t* own_ = nullptr;
  std::vector<std::string> veil_;  // what the captures are given
};

TEST_F(X11CaptureTest, TheHatchCoversOnlyWhereAVeiledApplicationShows) {
  const Frame f = capture(monitor_target());
  ASSERT_EQ(f.width, 320u);
  ASSERT_EQ(f.height, 240u);
  // Stripes of 58 two pixels wide every 24 along the diagonals, 36 between.
  EXPECT_EQ(f.at(24, 24), kHatchLine);
  EXPECT_EQ(f.at(25, 24), kHatchLine);
  EXPECT_EQ(f.at(26, 24), kHatch);
  EXPECT_EQ(f.at(119, 20), kHatch);     // (119 + 20) % 24 = 19
  EXPECT_EQ(f.at(20, 99), kHatch);
  EXPECT_EQ(f.at(69, 99), kHatchLine);  // left of the cover, (69 + 99) % 24 = 0
  EXPECT_EQ(f.at(80, 70), kRed) << "the window in front shows";
  EXPECT_EQ(f.at(119, 99), kRed);
  EXPECT_EQ(f.at(120, 40), kBlack) << "the hatch stops at the veiled window's edge";
  EXPECT_EQ(f.at(210, 110), kBlue);
  EXPECT_EQ(f.at(210, 30), kWhite) << "this program's own windows are never veiled";
}

TEST_F(X11CaptureTest, AWindowShareShowsTheVeiledApplicationItself) {
  const Frame f = capture("w:" + std::to_string(veiled_->id()));
  ASSERT_EQ(f.width, 100u);
  ASSERT_EQ(f.height, 80u);
  EXPECT_EQ(f.at(4, 4), kGreen);
  EXPECT_EQ(f.at(5, 4), kGreen);
  EXPECT_EQ(f.at(49, 79), kGreen);
  EXPECT_EQ(f.at(60, 50), kBlack) << "where another application covers it";
}

// The share-target list names the X server's monitors in order.
TEST_F(X11CaptureTest, ShareTargetsNameThisSessionsMonitors) {
  const auto monitors = video::list_monitors(*list_);
  ASSERT_FALSE(monitors.empty());
  EXPECT_TRUE(monitors[0].name.starts_with("Display 1 ("));
}

}  // namespace
}  // namespace hv::platform
