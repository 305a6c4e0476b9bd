// What the editor's tests share: the palette's colour names and the site's
// name, a root view on the scripted port, the recording canvas and look-ups
// in what it recorded, and a German LC_NUMERIC for the tests of locale-free
// numbers.
#pragma once

#include <clocale>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/service_domain.h"
#include "platform/plugin_gui/headless_platform.h"
#include "platform/plugin_gui/recording_canvas.h"
#include "plugin/ui/src/palette.h"
#include "testing/plugin_ui/ui_frames.h"
#include "testing/temp_dir.h"

namespace hv::plugin::hui {

using gui::DrawCall;
using gui::DrawOp;
using namespace palette;

inline const std::string kSite(kServiceDomain);

struct UiTest {
  testing::UiBench bench;
  gui::RecordingCanvas rec{bench.fonts};
  HRoot& root = *bench.root;
  testing::FakePluginPort& port = bench.port;

  std::vector<DrawCall> ofKind(DrawOp op) const {
    std::vector<DrawCall> out;
    for (const DrawCall& c : rec.calls()) {
      if (c.op == op) out.push_back(c);
    }
    return out;
  }
  std::optional<DrawCall> text(std::string_view t) const {
    for (const DrawCall& c : rec.calls()) {
      if (c.op == DrawOp::kText && c.text == t) return c;
    }
    return std::nullopt;
  }
  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    for (const DrawCall& c : rec.calls()) {
      if (c.op == DrawOp::kText) out.push_back(c.text);
    }
    return out;
  }
  const HitRegion* region(std::string_view identifier) const {
    for (const HitRegion& r : root.hits) {
      if (r.id == hitId(identifier)) return &r;
    }
    return nullptr;
  }
  // One idle tick and one frame of `screen`, recorded afresh.
  void draw(int32_t screen) {
    root.screen = screen;
    root.refresh();
    frame();
  }
  // The same for the screen shown now.
  void draw() { draw(root.screen); }
  // One frame as the root stands, recorded afresh, without an idle tick.
  void frame() {
    rec.clear();
    root.Draw(rec);
  }
  // Runs the click action of the region drawn last under `identifier`.
  void click(std::string_view identifier) {
    const HitRegion* r = region(identifier);
    ASSERT_TRUE(r) << identifier;
    ASSERT_TRUE(r->onClick) << identifier;
    auto action = r->onClick;  // the action may redraw and so free the region
    action();
  }
};

// A root view laid out in a headless editor, as the plug-in's editor hook
// does it: the clipboard, menus, resizes and the editor's own frames work.
struct EditorUi {
  testing::FakePluginPort port;
  gui::Editor editor{kEditorWidth, kEditorHeight, 1, port.fakeClock};
  gui::HeadlessPlatform platform;
  HRoot* root = nullptr;
  EditorUi() {
    editor.set_platform(&platform);
    root = &layOutEditor(editor, port);
  }
  // The region of `identifier` in a frame drawn now.
  const HitRegion* region(std::string_view identifier) {
    editor.invalidate();
    editor.frame();
    for (const HitRegion& r : root->hits) {
      if (r.id == hitId(identifier)) return &r;
    }
    return nullptr;
  }
  void click(std::string_view identifier) {
    const HitRegion* r = region(identifier);
    ASSERT_TRUE(r) << identifier;
    auto action = r->onClick;
    action();
  }
};

// LC_NUMERIC set to a German locale (built with localedef into a temporary
// folder) while it lives, as some music hosts leave it; `ok` tells whether
// it could be set.
class GermanNumbers {
 public:
  GermanNumbers() {
    const std::string out = (dir_.path() / "de_DE.UTF-8").string();
    const std::string cmd = "localedef -i de_DE -f UTF-8 " + out + " >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) return;
    setenv("LOCPATH", dir_.path().c_str(), 1);
    before_ = std::setlocale(LC_NUMERIC, nullptr);
    ok = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
  }
  ~GermanNumbers() {
    if (!before_.empty()) std::setlocale(LC_NUMERIC, before_.c_str());
    unsetenv("LOCPATH");
  }
  GermanNumbers(const GermanNumbers&) = delete;
  GermanNumbers& operator=(const GermanNumbers&) = delete;
  bool ok = false;

 private:
  testing::TempDir dir_;
  std::string before_;
};

}  // namespace hv::plugin::hui
