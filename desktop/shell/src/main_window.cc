/*
 * Carries out what the pages ask of the windows: caption buttons, glass background, unread mark,
 * notifications, zoom, the small always-on-top layout and the data for the share frame's page.
 * Commands for the main window look it up by label on each call and cope with its absence; others
 * act on the window that called. The glass state last applied is kept in native_glass_on, and
 * cmd_glass_state compares it with the current wish and system setting, so a change takes effect
 * when a page next asks.
 */
#include "desktop/shell/main_window.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

#include "desktop/service/calls/text_checks.h"
#include "desktop/shell/apply_settings.h"
#include "desktop/video/os_services.h"
#include "desktop/video/share_targets.h"

namespace hv::shell {

std::atomic<bool> native_glass_on{false};

namespace {

constexpr uint32_t kGlassBuild = 22000;
constexpr platform::Rgba kClear{0, 0, 0, 0};
constexpr platform::Rgba kSolid{14, 13, 12, 255};

bool glass_possible(bool wanted, bool reduced) { return wanted && video::os_build_number() >= kGlassBuild && !reduced; }

void set_backgrounds(platform::ShellWindow& w, platform::Rgba colour) {
  // The webview follows only if the window took the colour, so a refusal does not leave the two
  // with different backgrounds.
  if (w.set_background(colour)) (void)w.set_webview_background(colour);
}

uint32_t snap_text_size(uint32_t size) {
  constexpr uint32_t kSteps[] = {100, 115, 130, 150};
  uint32_t best = kSteps[0];
  for (uint32_t step : kSteps) {
    // Larger minus smaller, since unsigned subtraction would wrap. 122 is 7 away from 115 and 8
    // from 130, so it becomes 115; 140 is 10 away from both 130 and 150 and becomes 130.
    const uint64_t d = size > step ? size - step : step - size;
    const uint64_t best_d = size > best ? size - best : best - size;
    if (d < best_d) best = step;  // ties keep the smaller
  }
  return best;
}

}  // namespace

bool apply_window_glass(platform::ShellApp& shell, bool on) {
  std::shared_ptr<platform::ShellWindow> main = shell.window("main");
  if (!main) return false;
  bool glass = false;
  // The effect is drawn behind the content, so an opaque background would hide it: the background
  // is cleared before the effect is set, and the effect is removed before the solid colour
  // returns.
  if (glass_possible(on, video::transparency_reduced())) {
    set_backgrounds(*main, kClear);
    (void)main->set_effects({"micaDark"});
    glass = true;
  } else {
    (void)main->set_effects({});
    set_backgrounds(*main, kSolid);
  }
  native_glass_on.store(glass);
  return glass;
}

Status<std::string> cmd_win_ctl(platform::ShellApp& shell, std::string_view calling, std::string_view action) {
  // Keeps the helper windows, which have other labels, from closing or resizing the main one.
  if (calling != "main") return std::string("main window only");
  std::shared_ptr<platform::ShellWindow> main = shell.window("main");
  if (!main) return std::string("main window only");
  if (action == "close") return main->close();
  if (action == "min") return main->minimize();
  if (action == "max") {
    auto maximized = main->is_maximized();
    // A failed query counts as not maximized.
    return maximized && *maximized ? main->unmaximize() : main->maximize();
  }
  return std::string("unknown action");
}

void cmd_focus_main(platform::ShellApp& shell) {
  std::shared_ptr<platform::ShellWindow> main = shell.window("main");
  if (!main) return;
  (void)main->restore();
  (void)main->show();
  (void)main->set_focus();
}

std::vector<uint8_t> unread_dot() {
  std::vector<uint8_t> px(16 * 16 * 4);
  for (int i = 0; i < 16; ++i) {
    for (int j = 0; j < 16; ++j) {
      // Measured from 7.5, the middle of the 16 pixel centres. The alpha below falls over the last
      // pixel of the radius for a smooth rim: 255 up to distance 6.5, 127 at 7 and 0 from 7.5.
      const double d = std::sqrt((j - 7.5) * (j - 7.5) + (i - 7.5) * (i - 7.5));
      uint8_t* p = &px[static_cast<size_t>((i * 16 + j) * 4)];
      p[0] = 229, p[1] = 50, p[2] = 45;
      p[3] = static_cast<uint8_t>(std::trunc(255 * std::clamp(7.5 - d, 0.0, 1.0)));
    }
  }
  return px;
}

// Only zero or non-zero matters: the number itself is not drawn, and zero removes the mark.
void cmd_set_unread(platform::ShellApp& shell, uint32_t count) {
  std::shared_ptr<platform::ShellWindow> main = shell.window("main");
  if (!main) return;
  (void)main->set_overlay_icon(count != 0 ? std::optional(unread_dot()) : std::nullopt);
}

void cmd_notify_user(platform::ShellApp& shell, std::string_view title, std::string_view body, const ToastFn& toast) {
  // The toast goes out even without a main window; only the request for attention needs one.
  toast(service::strip_control_chars(title, 80), service::strip_control_chars(body, 200));
  if (auto main = shell.window("main")) (void)main->request_attention(platform::Attention::kInformational);
}

nlohmann::json cmd_glass_state(platform::ShellApp& shell, App& app, platform::ShellWindow& calling) {
  const bool wanted = app.settings.with([](const Settings& s) { return s.window_glass; });
  const bool reduced = video::transparency_reduced();
  // This must run before the reply is built, because apply_window_glass updates the flag that the
  // reply reports.
  if (glass_possible(wanted, reduced) != native_glass_on.load()) (void)apply_window_glass(shell, wanted);
  auto fullscreen = calling.is_fullscreen();
  return nlohmann::json{{"os", "windows"},
                        {"native_glass", native_glass_on.load()},
                        {"reduce_transparency", reduced},
                        {"fullscreen", fullscreen && *fullscreen}};
}

Result<uint32_t, std::string> cmd_set_text_size(App& app, platform::ShellWindow& calling, uint32_t size) {
  const uint32_t snapped = snap_text_size(size);
  // The zoom comes first, so when it fails neither the setting nor the file has changed. The value
  // is a factor: 130 becomes 1.3.
  if (auto zoomed = calling.set_zoom(snapped / 100.0); !zoomed) return Unexpected(zoomed.error());
  app.settings.with([&](Settings& s) { s.text_size = snapped; });
  settings_file_io(app);
  return snapped;
}

Status<std::string> cmd_set_mini(App& app, platform::ShellWindow& calling, bool on) {
  return app.mini_restore.with([&](MiniRestore& saved) -> Status<std::string> {
    // The minimum size is lowered before the new size is set, because 480 × 300 lies below the
    // normal minimum of 880 × 520.
    if (on) {
      // Only the first switch to the small layout saves the rectangle. A repeated "on" would
      // otherwise record the small window as the one to go back to.
      if (!saved.saved) {
        auto position = calling.outer_position();
        if (!position) return position.error();
        auto size = calling.inner_size();
        if (!size) return size.error();
        saved = {true, position->x, position->y, size->width, size->height};
      }
      (void)calling.set_min_size(320, 200);
      (void)calling.set_always_on_top(true);
      (void)calling.set_size(480, 300);
      return {};
    }
    (void)calling.set_always_on_top(false);
    (void)calling.set_min_size(880, 520);
    // Switching off without a saved rectangle leaves size and position alone. Clearing the flag
    // lets the next "on" save afresh.
    if (saved.saved) {
      saved.saved = false;
      (void)calling.set_physical_size(saved.width, saved.height);
      (void)calling.set_physical_position(saved.x, saved.y);
    }
    return {};
  });
}

nlohmann::json cmd_overlay_info(platform::ShellApp& shell, App& app, std::string_view calling) {
  if (calling != "share-frame") return nullptr;
  const auto [frame, marker] = app.settings.with([](const Settings& s) { return std::pair(s.share_frame, s.ctl_marker); });
  // Stays null when the marker is off, there is no target, or the cursor is unknown or outside the
  // target.
  nlohmann::json pointer = nullptr;
  if (marker) {
    const std::shared_ptr<const video::CaptureSource> target = app.share_target->get();
    if (target) {
      if (auto cursor = shell.cursor_position()) {
        // Dividing by the width minus 1 maps the last pixel to exactly 1: with a target at x 100
        // that is 1920 wide, a cursor at 2019 gives 1919 / 1919 and is sent as 65535. The lower
        // bound of 1 avoids dividing by zero for a target one pixel wide.
        const double u = (cursor->x - target->x) / std::max(target->w - 1, 1.0);
        const double v = (cursor->y - target->y) / std::max(target->h - 1, 1.0);
        auto scaled = [](double t) { return static_cast<int64_t>(std::clamp<double>(std::round(t * 65535), 0, 65535)); };
        // Tested on the unscaled values, because scaled() clamps and would pin a cursor outside
        // the target to its border.
        if (u >= 0 && u <= 1 && v >= 0 && v <= 1) pointer = {scaled(u), scaled(v)};
      }
    }
  }
  return nlohmann::json{{"frame", frame}, {"mark", marker}, {"pointer", pointer}};
}

}  // namespace hv::shell
