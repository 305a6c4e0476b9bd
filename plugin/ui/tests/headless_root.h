// A root view in a headless editor on the scripted port, driven through the
// kit as a user would: frames, clicks on a region by its identifier (where
// it shows after scrolling), the wheel. The platform records opened
// addresses and keeps the clipboard.
#pragma once

#include <chrono>
#include <memory>
#include <string_view>

#include <gtest/gtest.h>

#include "platform/plugin_gui/headless_platform.h"
#include "plugin/ui/root_view.h"
#include "testing/plugin_ui/fake_plugin_port.h"

namespace hv::plugin::hui {

struct HeadlessRoot {
  HeadlessRoot() : editor(kEditorWidth, kEditorHeight, 1, port.fakeClock) {
    editor.set_platform(&platform);
    for (const auto& [id, bytes] : editorFonts()) EXPECT_TRUE(editor.load_font(id, bytes));
    root = &static_cast<HRoot&>(
        editor.attach_control(std::make_unique<HRoot>(Rect{0, 0, kEditorWidth, kEditorHeight}, port, editor.fonts())));
  }

  const HitRegion* region(std::string_view identifier) const {
    for (const HitRegion& r : root->hits) {
      if (r.id == hitId(identifier)) return &r;
    }
    return nullptr;
  }

  // Refreshes, draws a frame and clicks the middle of the region; false when
  // the frame has no such region.
  [[nodiscard]] bool click(std::string_view identifier) {
    root->refresh();
    editor.frame();
    const HitRegion* hit = region(identifier);
    if (hit == nullptr) return false;
    const float off = hit->inPage ? root->scrollOffset[static_cast<size_t>(root->screen)] : 0;
    const float x = hit->rect.mid_x(), y = hit->rect.mid_y() - off;
    editor.mouse_down(x, y);
    editor.mouse_up(x, y);
    port.fakeClock.advance(std::chrono::seconds(1));  // no double clicks
    return true;
  }

  testing::FakePluginPort port;
  gui::Editor editor;
  gui::HeadlessPlatform platform;
  HRoot* root = nullptr;
};

}  // namespace hv::plugin::hui
