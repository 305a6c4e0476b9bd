// The real plug-in with its editor laid out on a headless platform, against
// the service double and the relay double's plug-in protocol, on the
// InstanceFixture's fake clock, keyring and folders: for courses that drive
// the screens by clicks, drags, the wheel and typing as a user would. The
// tests run the engine's passes themselves.
#pragma once

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include <gtest/gtest.h>

#include "base/str_cat.h"
#include "platform/plugin_gui/headless_platform.h"
#include "platform/plugin_gui/recording_canvas.h"
#include "plugin/core/instance/halvern_session.h"
#include "plugin/core/instance/tests/instance_fixture.h"
#include "plugin/service/token_store.h"
#include "plugin/ui/root_view.h"
#include "testing/notifier.h"
#include "testing/relay/relay_double.h"
#include "testing/relay/test_ca.h"
#include "testing/service/service_double.h"

namespace hv::plugin {

class ScreenCourseFixture : public InstanceFixture {
 protected:
  // `signedIn`: Ada's device token is in the store before the plug-in starts.
  explicit ScreenCourseFixture(bool signedIn) {
    service_.claims_tokens = true;
    if (signedIn) {
      EXPECT_TRUE(saveDeviceToken({"device-token-1", "Ada", "ada"}, keyring_));
    }
    InstanceInfo i = info();
    const ServiceNet net{"hv.test", {{"hv.test", service_.port()}, {"relay1.hv.test", relay_.port()}}, ca_.ca_pem()};
    i.engine.net = net;
    i.account.net = net;
    plugin_ = std::make_unique<HalvernSession>(i);
    editor_.set_platform(&platform_);
    plugin_->layoutEditor(&editor_);
    root_ = plugin_->editor()->root;
  }
  ~ScreenCourseFixture() {
    plugin_->OnUIClose();
    plugin_.reset();
  }

  hui::HRoot& root() { return *root_; }
  ClientState client() { return plugin_->clientState(); }

  // One idle tick: the engine publishes its status (it does so once per
  // 100 ms of the time it is given, which runs on without moving the
  // clock, so that the client's backoff stands still), the view copies it.
  void tick() {
    passMs_ = std::max(passMs_ + 100, nowMs(clock_));
    plugin_->engine().runPass(passMs_);
    plugin_->OnIdle();
  }
  void frame() {
    tick();
    editor_.invalidate();
    editor_.frame();
  }
  // Frames until `done` holds; the bound only ends a broken test.
  template <typename Pred>
  [[nodiscard]] bool until(Pred done) {
    const auto end = std::chrono::steady_clock::now() + testing::kWaitBound;
    for (frame(); !done(); frame()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::yield();
    }
    return true;
  }

  // The texts the view draws now, each in brackets.
  std::string texts() {
    frame();
    gui::RecordingCanvas rec(editor_.fonts());
    root().Draw(rec);
    std::string out;
    for (const gui::DrawCall& c : rec.calls()) {
      if (c.op == gui::DrawOp::kText) out += "[" + c.text + "]";
    }
    return out;
  }
  bool shows(std::string_view text) { return texts().find(str_cat({"[", text, "]"})) != std::string::npos; }
  [[nodiscard]] bool showsSoon(std::string_view text) {
    return until([&] { return shows(text); });
  }

  const hui::HitRegion* region(std::string_view id) {
    frame();
    for (const hui::HitRegion& r : root().hits) {
      if (r.id == hui::hitId(id)) return &r;
    }
    return nullptr;
  }
  float pageOffset() { return root().scrollOffset[static_cast<size_t>(root().screen) & 3]; }
  // The window point at `fx` across a region's width, at its middle height, at the editor's scale.
  std::pair<float, float> pointOf(const hui::HitRegion& r, float fx = 0.5f) {
    const float off = r.inPage ? pageOffset() : 0;
    const float x = r.rect.left + r.rect.width() * fx, y = r.rect.mid_y() - off;
    return {x * editor_.scale(), y * editor_.scale()};
  }
  // Scrolls a page region into view with the wheel, as a user would.
  void reveal(std::string_view id) {
    const hui::HitRegion* r = region(id);
    if (!r || !r->inPage) return;
    const float notches = std::ceil((r->rect.bottom - pageOffset() - 700) / 40);
    if (notches > 0) editor_.mouse_wheel(300 * editor_.scale(), 400 * editor_.scale(), -notches);
  }
  // Clicks a region, scrolled into view first; false when the view has no
  // such region. `pause`: the clock moves on after the click so that the
  // next one is no double click.
  [[nodiscard]] bool click(std::string_view id, bool pause = true) {
    reveal(id);
    const hui::HitRegion* r = region(id);
    if (r == nullptr) return false;
    const auto [x, y] = pointOf(*r);
    editor_.mouse_down(x, y);
    editor_.mouse_up(x, y);
    if (pause) clock_.advance(std::chrono::milliseconds(500));
    return true;
  }

  testing::TestCa ca_;
  testing::ServiceDouble service_{ca_, "hv.test"};
  testing::RelayDouble relay_{ca_, {.plugin = testing::PluginRelayScript{}}};
  gui::Editor editor_{hui::kEditorWidth, hui::kEditorHeight, 1, clock_};
  gui::HeadlessPlatform platform_;
  hui::HRoot* root_ = nullptr;
  double passMs_ = 0;
};

}  // namespace hv::plugin
