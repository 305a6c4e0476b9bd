/*
 * Sends messages to the snap helper's window procedure and checks the texts it emits and the
 * native calls it makes, gathered in one log in the order they happen. The fixture installs fake
 * native callbacks and keeps a pretend maximized flag. The helper's state lives outside the
 * fixture, so it is reset after each test. The last test sends page rectangles through a headless
 * shell instead.
 */
#include "desktop/shell/snap_overlay.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "platform/webview/headless_shell.h"

namespace hv::shell {
namespace {

// A helper over a fake native side that records what the window procedure did.
class SnapOverlayTest : public ::testing::Test {
 protected:
  SnapOverlayTest() {
    SnapNative native;
    native.track_leave = [this] { ++tracks_; };
    native.main_is_maximized = [this] { return maximized_; };
    native.show_main = [this](bool maximize) {
      maximized_ = maximize;
      log_.push_back(maximize ? "maximize" : "restore");
    };
    native.place = [this](int32_t x, int32_t y, int32_t w, int32_t h) {
      log_.push_back("place " + std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(w) + " " +
                     std::to_string(h));
    };
    native.hide = [this] { log_.push_back("hide"); };
    native.default_proc = [](uint32_t, uintptr_t, intptr_t) -> intptr_t { return 77; };
    snap_overlay_install([this](std::string text) { log_.push_back(text); }, native);
  }
  // The installed lambdas capture this, so they must be gone before the fixture is.
  ~SnapOverlayTest() override { snap_overlay_reset(); }
  std::vector<std::string> run(std::initializer_list<uint32_t> messages) {
    log_.clear();
    for (uint32_t m : messages) EXPECT_EQ(snap_overlay_wndproc(m, 0, 0), 0);
    return log_;
  }

  std::vector<std::string> log_;
  int tracks_ = 0;
  bool maximized_ = false;
};

TEST_F(SnapOverlayTest, MessageTable) {
  using V = std::vector<std::string>;
  // The cases share one fixture and depend on their order: the first click sets maximized_, so the
  // second restores, and the double click maximizes again.
  const struct { const char* name; std::initializer_list<uint32_t> messages; V want; } kCases[] = {
      {"click toggles", {kNcMouseMove, kNcLButtonDown, kNcLButtonUp}, {"hover", "press", "hover", "maximize"}},
      {"second click restores", {kNcLButtonDown, kNcLButtonUp}, {"press", "hover", "restore"}},
      {"pressed elsewhere", {kNcLButtonUp}, {"hover"}},
      {"double click is a press", {kNcLButtonDblClk, kNcLButtonUp}, {"press", "hover", "maximize"}},
      {"leaving drops the press", {kNcLButtonDown, kNcMouseLeave, kNcLButtonUp}, {"press", "leave", "hover"}},
      {"moves hover once", {kNcMouseMove, kNcMouseMove, kNcMouseMove, kNcMouseLeave, kNcMouseMove},
       {"hover", "leave", "hover"}},
      {"right button swallowed", {kNcRButtonDown, kNcRButtonUp}, {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(run(c.messages), c.want);
  }
  // One move in the first case and four in "moves hover once" make five.
  EXPECT_EQ(tracks_, 5);  // every move asks for the leave message
  EXPECT_EQ(snap_overlay_wndproc(kNcHitTest, 0, 0), kHitMaxButton);
  EXPECT_EQ(snap_overlay_wndproc(0x0F, 0, 0), 77);  // anything else: the default procedure

  snap_overlay_reset();
  // After the reset the messages are still swallowed with 0, but nothing is emitted and no native
  // call is made.
  EXPECT_EQ(run({kNcLButtonDown, kNcLButtonUp}), std::vector<std::string>{});
  EXPECT_EQ(snap_overlay_wndproc(kNcHitTest, 0, 0), kHitMaxButton);
}

// A default procedure that runs a modal loop sends the helper more messages
// before it returns.
TEST_F(SnapOverlayTest, DefaultProcedureMayReenter) {
  SnapNative native;
  native.default_proc = [](uint32_t, uintptr_t, intptr_t) -> intptr_t {
    // 5 comes back only if the nested move was handled while the outer call was still running; a
    // non-recursive lock held around the default procedure would hang here.
    return snap_overlay_wndproc(kNcMouseMove, 0, 0) == 0 ? 5 : -1;
  };
  snap_overlay_install([this](std::string text) { log_.push_back(text); }, native);
  EXPECT_EQ(snap_overlay_wndproc(0x112, 0, 0), 5);
  EXPECT_EQ(log_, std::vector<std::string>{"hover"});
}

TEST_F(SnapOverlayTest, PlacementFromTheMainPageOnly) {
  platform::HeadlessShell shell;
  platform::AppContext context;
  context.windows.push_back({"main", "index.html", "Halvern Session"});
  auto app = *shell.build(context, {});
  cmd_snap_rect(*app, "share-frame", 10, 10, 40, 30);
  // Halves round away from zero, so 1200.5 becomes 1201 and -0.5 becomes -1.
  cmd_snap_rect(*app, "main", 1200.5, -0.5, 46.2, 32);
  cmd_snap_rect(*app, "main", 1200, 0, 0.4, 32);
  // NaN turns into 0, and 1e12 is held at the int32_t maximum, 2147483647.
  cmd_snap_rect(*app, "main", std::nan(""), 1e12, 46, 32);
  log_.clear();
  // The commands only queue work; the one from "share-frame" adds none, which leaves three of
  // four.
  EXPECT_EQ(shell.drain(), 3u);
  EXPECT_EQ(log_, (std::vector<std::string>{"place 1201 -1 46 32", "hide", "place 0 2147483647 46 32"}));

  snap_event_emitter(app)("hover");
  EXPECT_EQ(shell.events(), (std::vector<platform::EmittedEvent>{{"hv-snap", "\"hover\""}}));
  EXPECT_FALSE(create_snap_overlay(0, [](std::string) {}));
}

}  // namespace
}  // namespace hv::shell
