/*
 * These tests cover what a user can choose to share: the lists of monitors and windows, the area
 * an application occupies on its monitor, and the parsing of the chosen target's text. All facts
 * come from a window list in memory that each test fills, so the results depend on plain
 * rectangles, process numbers and flags. Window order in that list matters, since earlier windows
 * lie in front of later ones.
 */
#include "desktop/video/share_targets.h"

#include <gtest/gtest.h>

#include "testing/video/memory_window_list.h"

namespace hv::video {
namespace {

using hv::testing::MemoryWindowList;
using R = ScreenRect;

// A monitor without a rectangle is left out, but the numbering does not close up: the last one
// stays "Display 3" although it is second in the result. Sizes come from the edges, so -200 to
// 1240 gives a height of 1440.
TEST(ListMonitorsTest, NamesAndNumbers) {
  MemoryWindowList sys;
  sys.monitor_list = {{101, "DP-1", R{0, 0, 1920, 1080}, true},
                      {102, "HDMI-1", std::nullopt, false},
                      {-103, "DISPLAY3", R{1920, -200, 4480, 1240}, false}};
  const auto list = list_monitors(sys);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0], (CaptureSource{"101", "Display 1 (DP-1)", 1920, 1080, 0, 0, 1920, 1080, true, false, ""}));
  EXPECT_EQ(list[1], (CaptureSource{"-103", "Display 3 (DISPLAY3)", 2560, 1440, 1920, -200, 2560, 1440, false, false,
                                    ""}));
}

// The smallest window offered is 200 by 150; one pixel less on either side drops it. The two
// reserved titles are refused only as a whole, so "Halvern Session notes" stays. Windows without a
// title are dropped.
TEST(ListWindowsTest, Filters) {
  MemoryWindowList sys;
  auto w = [](int64_t id, R frame, std::string title) { return MemoryWindowList::app_window(id, 7, frame, title); };
  const std::string long_title(100, 'x');
  sys.window_list = {
      w(1, {0, 0, 200, 150}, "Small enough"),
      w(2, {0, 0, 199, 400}, "Too narrow"),
      w(3, {0, 0, 400, 149}, "Too low"),
      w(4, {0, 0, 500, 500}, "Halvern Session"),
      w(5, {0, 0, 500, 500}, "Halvern Session notes"),
      w(6, {0, 0, 500, 500}, "Program Manager"),
      w(7, {0, 0, 500, 500}, ""),
      w(-8, {10, 20, 510, 420}, long_title),
      w(9, {0, 0, 500, 500}, "Minimised"),
  };
  // Index 8 is the window with id 9, so entries added above it would shift this.
  sys.window_list[8].minimised = true;  // offered all the same
  for (auto [id, field] : {std::pair{10, &WindowFacts::visible}, {11, &WindowFacts::tool}, {12, &WindowFacts::cloaked}}) {
    WindowFacts hidden = w(id, {0, 0, 500, 500}, "Hidden");
    // `visible` hides a window when false, the other two flags when true; each window differs from
    // an ordinary one in a single flag.
    hidden.*field = field == &WindowFacts::visible ? false : true;
    sys.window_list.push_back(hidden);
  }
  WindowFacts no_frame = w(13, {}, "No frame");
  no_frame.frame.reset();
  sys.window_list.push_back(no_frame);

  const auto list = list_windows(sys);
  std::vector<std::string> ids;
  for (const auto& s : list) ids.push_back(s.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"w:1", "w:5", "w:-8", "w:9"}));
  // The name is cut to 80 characters while the last field keeps all 100.
  EXPECT_EQ(list[2], (CaptureSource{"w:-8", std::string(80, 'x'), 500, 400, 10, 20, 500, 400, false, true, long_title}));
}

// Two monitors of 1000 by 1000 stand side by side. Process 20 is the shared application and
// process 30 a foreign one that may cover it.
class WindowInfoTest : public ::testing::Test {
 protected:
  WindowInfoTest() { sys_.monitor_list = {{1, "A", R{0, 0, 1000, 1000}, true}, {2, "B", R{1000, 0, 2000, 1000}, false}}; }
  WindowFacts app(int64_t id, R frame) { return MemoryWindowList::app_window(id, 20, frame); }
  WindowFacts other(int64_t id, R frame) { return MemoryWindowList::app_window(id, 30, frame); }
  MemoryWindowList sys_;
};

// The first three windows span the whole monitor but are click-through, our own or minimised, so
// none of them counts as covering. Window 4 does: it hides window 5 from 300 onwards and leaves
// 100 to 300.
TEST_F(WindowInfoTest, HalfCoveredApplication) {
  WindowFacts overlay = other(1, {0, 0, 1000, 1000});
  overlay.click_through = true;
  WindowFacts own = MemoryWindowList::app_window(2, sys_.own, {0, 0, 1000, 1000});
  WindowFacts minimised = other(3, {0, 0, 1000, 1000});
  minimised.minimised = true;
  sys_.window_list = {overlay, own, minimised, other(4, {300, 0, 600, 400}), app(5, {100, 100, 500, 300}),
                      app(6, {900, 500, 1100, 700}), app(7, {0, 0, 39, 500})};
  const auto region = window_info(sys_, 5);
  ASSERT_TRUE(region);
  EXPECT_EQ(region->monitor, 1);
  // Were window 7 counted, the box would begin at 0,0.
  EXPECT_EQ(region->box, (R{100, 100, 1000, 700}));  // the second window clipped to its monitor; the 39-wide one left out
  EXPECT_EQ(region->pieces, (std::vector<R>{{100, 100, 300, 300}, {900, 500, 1000, 700}}));
  // ShareArea holds position and size where the box holds edges: 1000 - 100 = 900 and 700 - 100 =
  // 600.
  EXPECT_EQ(capture_window_rect(sys_, "w:5"), (ShareArea{100, 100, 900, 600}));
}

// A window counts from a width of 40, and the resulting region must also span at least 32 pixels
// down.
TEST_F(WindowInfoTest, TooLittleToShow) {
  sys_.window_list = {app(1, {0, 0, 39, 500})};
  EXPECT_FALSE(window_info(sys_, 1));
  sys_.window_list = {app(1, {0, 0, 40, 30})};  // listed, but spans under 32 pixels down
  EXPECT_FALSE(window_info(sys_, 1));
  sys_.window_list = {app(1, {0, 0, 40, 32})};
  EXPECT_TRUE(window_info(sys_, 1));
  EXPECT_FALSE(window_info(sys_, 99)) << "a vanished window";
  // The window is still large enough, so only the missing process number can cause the refusal.
  sys_.window_list[0].pid = 0;
  EXPECT_FALSE(window_info(sys_, 1));
}

TEST_F(WindowInfoTest, NearestMonitor) {
  sys_.window_list = {app(1, {1500, 100, 1900, 400})};
  EXPECT_EQ(window_info(sys_, 1)->monitor, 2);
  // 100 of its 500 columns lie on A and 400 on B, so the larger share decides, not the left edge.
  sys_.window_list = {app(1, {900, 100, 1400, 400})};  // mostly on B
  EXPECT_EQ(window_info(sys_, 1)->monitor, 2);
  sys_.window_list = {app(1, {-900, 100, -100, 400})};  // off every monitor: the closest
  EXPECT_FALSE(window_info(sys_, 1)) << "nothing of it on monitor A";
  // The gap is 100 pixels to A and 1100 to B. A nearest monitor is found even without overlap,
  // while window_info needs a visible part.
  EXPECT_EQ(nearest_monitor(sys_.monitor_list, {-900, 100, -100, 400})->id, 1);
  EXPECT_EQ(nearest_monitor(sys_.monitor_list, {2100, 100, 2200, 400})->id, 2);
}

// The "w:" prefix separates the two kinds, so no text is accepted by both parsers. One sign is
// allowed, a plus is dropped, and a number beyond 64 bits gives no value.
TEST(CaptureTargetTest, Parsing) {
  const struct {
    const char* text;
    std::optional<int64_t> window, monitor;
  } kCases[] = {
      {"w:42", 42, std::nullopt},     {"w:-42", -42, std::nullopt}, {"w:+42", 42, std::nullopt},
      {"w:", std::nullopt, std::nullopt}, {"w:-", std::nullopt, std::nullopt}, {"w:4x", std::nullopt, std::nullopt},
      {"17", std::nullopt, 17},       {"-17", std::nullopt, -17},   {"", std::nullopt, std::nullopt},
      {"w:99999999999999999999", std::nullopt, std::nullopt},
      {"w:+-5", std::nullopt, std::nullopt}, {"+-5", std::nullopt, std::nullopt}, {"+7", std::nullopt, 7},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_window_target(c.text), c.window);
    EXPECT_EQ(parse_monitor_target(c.text), c.monitor);
  }
  MemoryWindowList sys;
  // A monitor's number is no window target, so there is no rectangle for it.
  EXPECT_FALSE(capture_window_rect(sys, "17"));
}

}  // namespace
}  // namespace hv::video
