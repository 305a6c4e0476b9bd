/*
 * Follows the veil from rule text to painted pixels: names are cleaned into rules, rules are
 * matched against process names, matching windows become rectangles in frame pixels, and
 * rectangles are hatched into a BGRA buffer. Windows, monitors and process names come from an
 * in-memory list. The rectangle tests use a fixture whose name cache lasts through one test, which
 * the query count relies on.
 */
#include "desktop/video/veil.h"

#include <gtest/gtest.h>

#include <thread>

#include "testing/video/memory_window_list.h"

namespace hv::video {
namespace {

using hv::testing::MemoryWindowList;
using R = ScreenRect;

TEST(VeilRulesTest, CleansNames) {
  // "Slack!" and "Slack (beta)" fail on a character, "slack" repeats the first entry without case,
  // and 129 bytes is one too many. Survivors keep their input order and the first spelling.
  const std::vector<std::string> names{" Slack ", "Slack!", "Slack (beta)", "slack",   std::string(129, 'a'),
                                       "",        "   ",    "Сигнал 2",     "key_pass-x.y", std::string(128, 'b')};
  EXPECT_EQ(veil_rules_from_names(names),
            (std::vector<std::string>{"Slack", "Сигнал 2", "key_pass-x.y", std::string(128, 'b')}));
  std::vector<std::string> many;
  for (int i = 0; i < 201; ++i) many.push_back("app" + std::to_string(i));
  // The limit keeps the first 200 names, so app200 is dropped.
  const auto rules = veil_rules_from_names(many);
  ASSERT_EQ(rules.size(), 200u);
  EXPECT_EQ(rules.back(), "app199");
}

TEST(VeilRulesTest, Matches) {
  // Both sides lose a final ".exe", while "slack.exe.bak" keeps its ending and fails. Names are
  // compared whole, and an empty image name matches nothing, not even an empty rule.
  const struct {
    std::vector<std::string> rules;
    const char* image;
    bool want;
  } kCases[] = {
      {{"slack"}, "SLACK.EXE", true},
      {{"slack"}, "slack.exe.bak", false},
      {{"Slack.exe"}, "slack.exe", true},
      {{"Slack.exe"}, "slack", true},
      {{"slack"}, " slack ", true},
      {{"slack"}, "", false},
      {{""}, "", false},
      {{"com.tinyspeck.slackmacgap"}, "slack", false},
      {{"keepassxc", "signal"}, "signal", true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.image);
    EXPECT_EQ(veil_matches(c.rules, c.image), c.want);
  }
}

TEST(VeilRulesTest, DefaultsAndTheInstalledList) {
  const auto defaults = veil_default_apps();
  ASSERT_EQ(defaults.size(), 39u);
  EXPECT_EQ(defaults.front(), "com.tinyspeck.slackmacgap");
  EXPECT_EQ(defaults[26], "com.apple.notificationcenterui");
  EXPECT_EQ(veil_rules_from_names(defaults), defaults) << "the defaults are clean rules";

  EXPECT_EQ(veil_rules_from_names({" slack ", "slack", "bad!"}), std::vector<std::string>{"slack"});
  EXPECT_TRUE(veil_rules_from_names({}).empty());
}

// The executables the Linux packages of those messengers and password
// managers run, as /proc/PID/exe names them, are veiled by the defaults;
// other programs, music hosts among them, are not.
TEST(VeilRulesTest, DefaultsCoverLinuxExecutables) {
  const auto defaults = veil_default_apps();
  struct Case {
    const char* image;
    bool want;
  };
  static const Case kCases[] = {
      {"slack", true},           {"Discord", true},
      {"Telegram", true},        {"telegram-desktop", true},
      {"signal-desktop", true},  {"teams-for-linux", true},
      {"skypeforlinux", true},   {"element-desktop", true},
      {"caprine", true},         {"whatsapp-for-linux", true},
      {"pidgin", true},          {"keepassxc", true},
      {"1password", true},       {"bitwarden", true},
      {"enpass", true},          {"seahorse", true},
      {"kwalletmanager5", true}, {"proton-pass", true},
      {"firefox", false},        {"reaper", false},
      {"ardour8", false},        {"bitwig-studio", false},
      {"HalvernSession", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.image);
    EXPECT_EQ(veil_matches(defaults, c.image), c.want);
  }
}

class FindVeilTest : public ::testing::Test {
 protected:
  FindVeilTest() {
    // The monitor starts at x = 1000, so rectangles left in desktop coordinates would fail the
    // tests.
    sys_.monitor_list = {{5, "A", R{1000, 0, 2000, 500}, true}};
    sys_.image_names = {{20, "slack"}, {30, "firefox"}};
  }
  std::optional<std::vector<R>> find(uint32_t width = 1000, uint32_t height = 500) {
    return find_veil_rects(sys_, 5, width, height, rules_, cache_);
  }
  WindowFacts window(int64_t id, uint32_t pid, R frame) { return MemoryWindowList::app_window(id, pid, frame); }
  MemoryWindowList sys_;
  std::vector<std::string> rules_{"slack"};
  ProcessNameCache cache_;
};

TEST_F(FindVeilTest, CoversOnlyWhatShows) {
  WindowFacts overlay = window(1, 30, {1000, 0, 2000, 500});
  overlay.click_through = true;
  // The list runs front to back. The messenger spans x 1200 to 1800 and loses 1600 to 1800 to the
  // browser; taking off the monitor's origin leaves 200 to 600. The click-through overlay spans
  // the monitor yet hides nothing.
  sys_.window_list = {overlay,
                      window(2, sys_.own, {1000, 0, 1300, 500}),  // our own window hides nothing
                      window(3, 30, {1600, 0, 1800, 500}),        // a browser over the right half
                      window(4, 20, {1200, 100, 1800, 300}),      // the messenger
                      window(5, 99, {900, -50, 1100, 50})};       // no name: never covered, still on top of nothing
  EXPECT_EQ(find(), (std::vector<R>{{200, 100, 600, 300}}));
  // A frame at half the monitor's size: rectangles scale, rounding outwards.
  sys_.window_list = {window(4, 20, {1201, 101, 1803, 301})};
  // At half scale 201 / 2 = 100.5 goes down to 100 and 803 / 2 = 401.5 up to 402, so partly
  // covered edge pixels are veiled too.
  EXPECT_EQ(find(500, 250), (std::vector<R>{{100, 50, 402, 151}}));
  EXPECT_EQ(sys_.name_queries, 3) << "each process is asked once: 30, 20 and 99";
}

TEST_F(FindVeilTest, UnreadableMonitorAndTooManyRects) {
  sys_.monitor_list[0].rect.reset();
  EXPECT_EQ(find(), std::nullopt) << "the caller keeps its last rectangles";
  sys_.monitor_list[0].rect = R{1000, 0, 2000, 500};
  // 600 messenger windows side by side, each visible.
  for (int i = 0; i < 600; ++i) sys_.window_list.push_back(window(10 + i, 20, {1000 + i, 0, 1001 + i, 10}));
  // 600 rectangles exceed the limit of 512, so the whole frame is covered rather than some windows
  // left out.
  EXPECT_EQ(find(), (std::vector<R>{{0, 0, 1000, 500}}));
}

TEST(ProcessNameCacheTest, EmptiedWholeWhenFull) {
  MemoryWindowList sys;
  ProcessNameCache cache;
  for (uint32_t pid = 1; pid <= 513; ++pid) cache.name(sys, pid);
  EXPECT_EQ(cache.size(), 513u);
  cache.name(sys, 1);
  EXPECT_EQ(cache.size(), 513u) << "a hit adds nothing";
  // A miss empties the cache only when it already holds more than 512 names: the 513th was still
  // stored, but pid 1000 clears them all and stays alone.
  cache.name(sys, 1000);
  EXPECT_EQ(cache.size(), 1u);
}

TEST(VeilPaintTest, HatchRunsAcrossRectangles) {
  const uint32_t width = 30, height = 4;
  const size_t stride = width * 4 + 8;
  Bytes frame(stride * height, 0);
  veil_paint(frame, width, height, stride, {0, 0, 10, 4});
  veil_paint(frame, width, height, stride, {10, 0, 40, 2});  // clamped to the width
  auto px = [&](int x, int y) { return std::vector<uint8_t>(frame.begin() + y * stride + x * 4, frame.begin() + y * stride + x * 4 + 4); };
  const std::vector<uint8_t> light{58, 58, 58, 255}, dark{36, 36, 36, 255}, untouched{0, 0, 0, 0};
  EXPECT_EQ(px(0, 0), light);
  EXPECT_EQ(px(1, 0), light);
  EXPECT_EQ(px(2, 0), dark);
  // A pixel is light where (x + y) % 24 is 0 or 1, counted from the frame's corner: (23 + 1) % 24
  // = 0. Counted from the second rectangle's left edge it would be 13 + 1 = 14, dark.
  EXPECT_EQ(px(23, 1), light);
  EXPECT_EQ(px(24, 0), light);
  EXPECT_EQ(px(29, 1), dark);
  EXPECT_EQ(px(15, 3), untouched);
  EXPECT_EQ(frame[width * 4], 0) << "the row padding stays";

  Bytes before = frame;
  veil_paint(frame, width, height, width * 4 - 1, {0, 0, 5, 5});  // stride too small
  veil_paint(frame, width, height, stride, {5, 5, 3, 9});          // empty
  EXPECT_EQ(frame, before);
  // Rows past the end of a short buffer are left alone.
  Bytes short_frame(stride + 20, 0);
  // The buffer ends 20 bytes into row 1, enough for the 16 bytes the rectangle needs there, so
  // that row is painted; rows 2 and 3 start past the end.
  veil_paint(short_frame, width, height, stride, {0, 0, 4, 4});
  EXPECT_EQ(short_frame[stride + 4 * 4 - 1], 255);
  EXPECT_EQ(short_frame[stride + 19], 0);
}

}  // namespace
}  // namespace hv::video
