/*
 * Runs the main window's commands (text size, overlay pointer, compact mode, unread dot, buttons,
 * glass and notifications) against a headless shell that records window requests. Tests compare
 * the exact requests and their order, taking the count beforehand so that earlier ones are left
 * out. fail_requests() makes named requests fail, which shows what a command reports and what
 * state it leaves behind.
 */
#include "desktop/shell/main_window.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/log.h"
#include "desktop/video/share_targets.h"
#include "platform/webview/headless_shell.h"

namespace hv::shell {
namespace {

using nlohmann::json;

class MainWindowTest : public ::testing::Test {
 protected:
  MainWindowTest() {
    platform::AppContext context;
    context.windows.push_back({"main", "index.html", "Halvern Session"});
    context.windows.push_back({"share-frame", "overlay.html", "frame"});
    shell_app_ = *shell_.build(context, {});
    AppParts parts;
    parts.settings = settings_default();
    app_ = std::make_shared<App>(std::move(parts));
  }
  platform::ShellWindow& main() { return *shell_app_->window("main"); }
  // from is limited to the current count, so the range stays valid; with 7 requests and from 5,
  // the last two are returned.
  std::vector<std::string> requests_since(size_t from) const {
    const auto all = shell_.window_requests();
    return {all.begin() + static_cast<ptrdiff_t>(std::min(from, all.size())), all.end()};
  }

  platform::HeadlessShell shell_;
  std::shared_ptr<platform::ShellApp> shell_app_;
  std::shared_ptr<App> app_;
};

TEST_F(MainWindowTest, TextSizeSnapsAndIsStoredOnlyWhenZoomed) {
  // The steps are 100, 115, 130 and 150, and the nearest wins: 107 is 7 from 100 and 8 from 115,
  // while 108 is the reverse. 140 lies midway between 130 and 150 and goes down. Values beyond
  // either end take the end step.
  const struct { uint32_t size, want; } kCases[] = {{0, 100}, {107, 100}, {108, 115}, {122, 115},
                                                    {140, 130}, {141, 150}, {1000, 150}, {150, 150}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.size);
    auto r = cmd_set_text_size(*app_, main(), c.size);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, c.want);
    EXPECT_EQ(app_->settings.get().text_size, c.want);
  }
  EXPECT_EQ(shell_.window_requests().back(), "main zoom 1.5");
  shell_.fail_requests({"zoom"});
  EXPECT_EQ(cmd_set_text_size(*app_, main(), 100).error(), "refused");
  // The zoom to 100 was refused, so the stored size is still the 150 that the window shows.
  // Storing before zooming would break this.
  EXPECT_EQ(app_->settings.get().text_size, 150u);
}

TEST_F(MainWindowTest, OverlayInfoPointerEdges) {
  auto target = std::make_shared<video::CaptureSource>();
  // Covers x 100 to 300 and y 50 to 150, both ends included. Offsets are scaled by width - 1 and
  // height - 1, so the last pixel gives 65535; x 200 gives 100 / 200 of it, 32767.5, rounded to
  // 32768.
  target->x = 100, target->y = 50, target->w = 201, target->h = 101;
  app_->share_target->set(target);
  app_->settings.with([](Settings& s) { s.share_frame = true, s.ctl_marker = true; });
  const struct { const char* name; std::optional<platform::PhysicalPosition> cursor; json want; } kCases[] = {
      {"top left", platform::PhysicalPosition{100, 50}, json::array({0, 0})},
      {"right edge", platform::PhysicalPosition{300, 150}, json::array({65535, 65535})},
      {"middle", platform::PhysicalPosition{200, 100}, json::array({32768, 32768})},
      {"one past the right", platform::PhysicalPosition{301, 100}, nullptr},
      {"left of it", platform::PhysicalPosition{99, 100}, nullptr},
      {"no pointer", std::nullopt, nullptr},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    shell_.set_cursor(c.cursor);
    EXPECT_EQ(cmd_overlay_info(*shell_app_, *app_, "share-frame"),
              (json{{"frame", true}, {"mark", true}, {"pointer", c.want}}));
  }
  shell_.set_cursor(platform::PhysicalPosition{200, 100});
  // The pointer is in the middle of the target, but with the marker off its position is withheld.
  app_->settings.with([](Settings& s) { s.ctl_marker = false; });
  EXPECT_EQ(cmd_overlay_info(*shell_app_, *app_, "share-frame"),
            (json{{"frame", true}, {"mark", false}, {"pointer", nullptr}}));
  // Only the overlay gets this data; the main window's label gives null.
  EXPECT_TRUE(cmd_overlay_info(*shell_app_, *app_, "main").is_null());
}

TEST_F(MainWindowTest, CompactModeRemembersTheFirstGeometry) {
  (void)main().set_physical_position(40, 30);
  (void)main().set_physical_size(1200, 800);
  const size_t from = shell_.window_requests().size();
  ASSERT_TRUE(cmd_set_mini(*app_, main(), true));
  (void)main().set_physical_position(900, 700);  // the user moves the small window
  // A second call while already compact must keep the geometry saved by the first. Saving again
  // would bring the window back to 900, 700 instead of 40, 30.
  ASSERT_TRUE(cmd_set_mini(*app_, main(), true));
  ASSERT_TRUE(cmd_set_mini(*app_, main(), false));
  // The minimum size is lowered before the window shrinks, since 480 by 300 is below the normal
  // minimum of 880 by 520. The way back sends the saved size and position last.
  EXPECT_EQ(requests_since(from), (std::vector<std::string>{
                                      "main min_size 320 200", "main always_on_top on", "main logical_size 480 300",
                                      "main position 900 700",
                                      "main min_size 320 200", "main always_on_top on", "main logical_size 480 300",
                                      "main always_on_top off", "main min_size 880 520", "main size 1200 800",
                                      "main position 40 30"}));
  // Cleared on the way back, so the next switch saves the geometry of that moment.
  EXPECT_FALSE(app_->mini_restore.get().saved);

  // If the size cannot be read, the switch fails with nothing saved, so there is no half-filled
  // geometry to restore.
  shell_.fail_requests({"inner_size"});
  EXPECT_EQ(cmd_set_mini(*app_, main(), true).error(), "refused");
  EXPECT_FALSE(app_->mini_restore.get().saved);
}

TEST_F(MainWindowTest, UnreadDotIsARedDiscWithASoftEdge) {
  const std::vector<uint8_t> dot = unread_dot();
  // 16 by 16 pixels of 4 bytes each. The colour is the same throughout, even where nothing shows;
  // the shape lies in the alpha byte alone.
  ASSERT_EQ(dot.size(), 1024u);
  auto alpha = [&](int row, int col) { return dot[static_cast<size_t>((row * 16 + col) * 4 + 3)]; };
  for (size_t i = 0; i < dot.size(); i += 4) {
    ASSERT_EQ(dot[i], 229);
    ASSERT_EQ(dot[i + 1], 50);
    ASSERT_EQ(dot[i + 2], 45);
  }
  // Distances are taken from the centre at 7.5, 7.5. Alpha is full up to 6.5 and falls to 0 at
  // 7.5: row 3, column 2 is 7.11 away, which leaves 0.39 of 255, or 100.
  EXPECT_EQ(alpha(7, 7), 255);
  EXPECT_EQ(alpha(0, 0), 0);
  EXPECT_EQ(alpha(0, 7), 0);    // 7.52 from the centre
  EXPECT_EQ(alpha(1, 7), 250);  // 6.52: 0.98 of full
  EXPECT_EQ(alpha(7, 1), 250);
  EXPECT_EQ(alpha(3, 2), 100);  // 7.11: 0.39
  EXPECT_EQ(alpha(2, 2), 0);

  // The number itself is not drawn: 3 gives the plain dot, and 0 takes it away.
  cmd_set_unread(*shell_app_, 3);
  EXPECT_EQ(shell_.window_view("main")->overlay_icon, dot);
  cmd_set_unread(*shell_app_, 0);
  EXPECT_FALSE(shell_.window_view("main")->overlay_icon);
}

TEST_F(MainWindowTest, WindowButtonsGlassAndNotifications) {
  EXPECT_EQ(cmd_win_ctl(*shell_app_, "share-frame", "close").error(), "main window only");
  EXPECT_EQ(cmd_win_ctl(*shell_app_, "main", "spin").error(), "unknown action");
  ASSERT_TRUE(cmd_win_ctl(*shell_app_, "main", "max"));
  ASSERT_TRUE(cmd_win_ctl(*shell_app_, "main", "max"));
  // Failing to learn whether the window is maximised does not fail the command, unlike the refused
  // minimise below.
  shell_.fail_requests({"is_maximized"});
  ASSERT_TRUE(cmd_win_ctl(*shell_app_, "main", "max"));
  shell_.fail_requests({"minimize"});
  EXPECT_EQ(cmd_win_ctl(*shell_app_, "main", "min").error(), "refused");
  shell_.fail_requests({});

  // No native glass on this system: the opaque colour, and the state says so.
  size_t from = shell_.window_requests().size();
  EXPECT_FALSE(apply_window_glass(*shell_app_, true));
  EXPECT_EQ(requests_since(from), (std::vector<std::string>{"main effects none", "main background 14 13 12 255",
                                                            "main webview_background 14 13 12 255"}));
  shell_.set_fullscreen("main", true);
  EXPECT_EQ(cmd_glass_state(*shell_app_, *app_, main()),
            (json{{"os", "windows"}, {"native_glass", false}, {"reduce_transparency", false}, {"fullscreen", true}}));
  shell_.fail_requests({"background"});
  from = shell_.window_requests().size();
  // The window's colour is refused, so the sequence stops there and the webview's colour is not
  // requested.
  EXPECT_FALSE(apply_window_glass(*shell_app_, false));
  EXPECT_EQ(requests_since(from), (std::vector<std::string>{"main effects none", "main background 14 13 12 255"}));
  shell_.fail_requests({});

  std::vector<std::string> toasts;
  from = shell_.window_requests().size();
  cmd_notify_user(*shell_app_, std::string(50, 't') + "\n" + std::string(50, 'u'), "body\tend",
                  [&](std::string_view title, std::string_view body) {
                    toasts.push_back(std::string(title) + ": " + std::string(body));
                  });
  // Control characters are removed first and the title is then cut to 80 characters: 50 of t leave
  // room for 30 of u. The tab in the body disappears in the same way.
  EXPECT_EQ(toasts, std::vector<std::string>{std::string(50, 't') + std::string(30, 'u') + ": bodyend"});
  EXPECT_EQ(requests_since(from), std::vector<std::string>{"main attention informational"});

  from = shell_.window_requests().size();
  cmd_focus_main(*shell_app_);
  // Restore is sent even though the window is not minimised, unlike with a join link, and focus
  // comes last.
  EXPECT_EQ(requests_since(from), (std::vector<std::string>{"main restore", "main show", "main focus"}));
}

}  // namespace
}  // namespace hv::shell
