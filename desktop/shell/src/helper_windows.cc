/*
 * Opens, places and closes the small windows that surround a captured area or ask about remote
 * control. They are found again by label, so the only handles that outlive a call are those given
 * to the two threads. Window specs take scaled units, which are physical pixels divided by the
 * monitor's scale; edge, banner and frame are then set once more in physical pixels. Banner and
 * frame are created hidden and shown only after they are in place.
 */
#include "desktop/shell/src/helper_windows.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <thread>

namespace hv::shell {
namespace {

using namespace std::chrono_literals;

constexpr const char* kEdge = "control-edge";
constexpr const char* kBanner = "control-banner";
constexpr const char* kFrame = "share-frame";
constexpr const char* kRequest = "control-request";
constexpr const char* kControlTitle = "Halvern Session - remote control";
constexpr double kBannerW = 420, kBannerH = 52, kBannerTop = 10;
constexpr double kRequestW = 500, kRequestH = 164, kRequestTop = 36;

int32_t to_position(double v) {
  // The clamp must come before the cast, because converting a double outside the integer's range
  // is undefined behaviour.
  const double r = std::round(v);
  return static_cast<int32_t>(std::clamp<double>(r, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}
uint32_t to_size(double v) {
  // A negative size becomes 0, which set_window_physical_rect then raises to 1.
  const double r = std::round(v);
  return static_cast<uint32_t>(std::clamp<double>(r, 0, std::numeric_limits<uint32_t>::max()));
}

// The attributes every helper window shares.
platform::WindowSpec helper_spec(std::string label, std::string page, std::string title) {
  platform::WindowSpec s;
  s.label = std::move(label);
  s.page = std::move(page);
  s.title = std::move(title);
  s.decorations = false;
  s.transparent = true;
  s.always_on_top = true;
  s.resizable = false;
  s.skip_taskbar = true;
  s.shadow = false;
  // These windows lie over or near the shared area, so without this they would show up in the
  // picture being sent.
  s.content_protected = true;
  return s;
}

void close_if_open(platform::ShellApp& shell, const char* label) {
  if (auto w = shell.window(label)) (void)w->close();
}

void spawn(App& app, std::function<void()> body) {
  // Not started: the window stays as it is.
  (void)app.threads.spawn("", std::move(body));
}

}  // namespace

ScreenArea area_of(const video::CaptureSource& s) { return {s.x, s.y, s.w, s.h}; }

double monitor_scale_for_rect(platform::ShellApp& shell, const ScreenArea& a) {
  const double cx = a.x + a.w * 0.5, cy = a.y + a.h * 0.5;
  if (auto monitors = shell.monitors()) {
    for (const platform::Monitor& m : *monitors) {
      // Left and top edges belong to the monitor, right and bottom do not, so a centre on the line
      // between two neighbours matches just one. Converting to double before adding keeps the sum
      // out of integer arithmetic, where it could wrap.
      if (cx >= m.x && cy >= m.y && cx < double(m.x) + m.width && cy < double(m.y) + m.height) return m.scale;
    }
  }
  auto primary = shell.primary_monitor();
  // Two checks: the query may fail, and it may succeed without finding a primary monitor.
  if (primary && *primary) return (*primary)->scale;
  return 1.0;
}

void set_window_physical_rect(platform::ShellWindow& window, const ScreenArea& a) {
  (void)window.set_physical_position(to_position(a.x), to_position(a.y));
  (void)window.set_physical_size(std::max<uint32_t>(to_size(a.w), 1), std::max<uint32_t>(to_size(a.h), 1));
}

void open_remote_control_windows(platform::ShellApp& shell, App& app, bool on,
                                 std::shared_ptr<const video::CaptureSource> target) {
  if (!on) {
    close_if_open(shell, kBanner);
    close_if_open(shell, kEdge);
    return;
  }
  if (!target) return;
  const ScreenArea a = area_of(*target);
  const double s = monitor_scale_for_rect(shell, a);

  platform::WindowSpec edge = helper_spec(kEdge, "edge.html", kControlTitle);
  // At scale 1.5 an area at x 3000 that is 1920 wide becomes x 2000 and width 1280.
  edge.x = a.x / s, edge.y = a.y / s, edge.width = a.w / s, edge.height = a.h / s;
  edge.focused = false;
  edge.fallback_border = 3;  // its page's border, all that shows without a compositor
  // The edge window covers the whole controlled area, so it has to let the cursor through;
  // otherwise it would catch the clicks meant for what lies beneath.
  if (auto w = shell.create_window(edge)) {
    set_window_physical_rect(**w, a);
    (void)(*w)->set_ignore_cursor_events(true);
  }

  platform::WindowSpec banner = helper_spec(kBanner, "banner.html", kControlTitle);
  banner.width = kBannerW, banner.height = kBannerH;
  // Centred along the top. For an area at x 0, 1920 wide, at scale 1.5, this is (1280 - 420) / 2 =
  // 430; the physical position below comes to (1920 - 630) / 2 = 645, the same point.
  banner.x = a.x / s + (a.w / s - kBannerW) / 2, banner.y = a.y / s + kBannerTop;
  banner.focused = false, banner.visible = false;
  if (auto w = shell.create_window(banner)) {
    (void)(*w)->set_physical_size(to_size(kBannerW * s), to_size(kBannerH * s));
    (void)(*w)->set_physical_position(to_position(a.x + (a.w - kBannerW * s) / 2), to_position(a.y + kBannerTop * s));
    // The closure owns the window pointer and a copy of the sleep function, so the thread itself
    // does not use the App.
    spawn(app, [w = *w, sleep = app.ports.sleep] { banner_show_thread(w, sleep); });
  }
}

void banner_show_thread(std::shared_ptr<platform::ShellWindow> banner, platform::SleepFn sleep) {
  sleep(1500ms);
  (void)banner->show();
}

void open_share_frame(platform::ShellApp& shell, const std::shared_ptr<App>& app, bool on) {
  if (!on) {
    close_if_open(shell, kFrame);
    return;
  }
  const std::shared_ptr<const video::CaptureSource> target = app->share_target->get();
  if (!target) return;
  const ScreenArea a = area_of(*target);
  platform::WindowSpec frame = helper_spec(kFrame, "overlay.html", "Halvern Session - shared area");
  // A placeholder size; the real rectangle is set below, before the frame is first shown.
  frame.width = 100, frame.height = 100;
  frame.focused = false, frame.visible = false;
  frame.fallback_border = 2;  // its page's border, all that shows without a compositor
  auto w = shell.create_window(frame);
  if (!w) return;
  (void)(*w)->set_ignore_cursor_events(true);
  set_window_physical_rect(**w, a);
  (void)(*w)->show();
  // The App is captured by reference, so it must outlive the thread, which ends when the App's
  // threads are asked to stop.
  spawn(*app, [w = *w, &app = *app, a] { share_frame_follow_thread(w, app, a); });
}

void share_frame_follow_thread(std::shared_ptr<platform::ShellWindow> frame, App& app, ScreenArea last) {
  // The flag has to be set before the thread starts, or the loop ends at once and the frame never
  // follows. It is looked at between sleeps, so the thread may run up to 0.5 s after it is
  // cleared. Closing the window is left to open_share_frame.
  while (app.share_frame_shown.load() && !app.threads.stop_requested()) {
    app.ports.sleep(500ms);
    const std::shared_ptr<const video::CaptureSource> target = app.share_target->get();
    if (!target) continue;
    const ScreenArea now = area_of(*target);
    // An unmoved target causes no window calls; `last` starts as the rectangle the frame was
    // opened with.
    if (now == last) continue;
    set_window_physical_rect(*frame, now);
    last = now;
  }
}

void open_control_request_window(platform::ShellApp& shell, App&, std::optional<PendingControlRequest> pending) {
  std::shared_ptr<platform::ShellWindow> main = shell.window("main");
  if (!pending) {
    close_if_open(shell, kRequest);
    return;
  }
  // Comes before the check for an open window, so a further request draws attention again although
  // no second window is made.
  if (main) (void)main->request_attention(platform::Attention::kCritical);
  if (shell.window(kRequest)) return;  // the page asks for the current request itself
  platform::WindowSpec spec = helper_spec(kRequest, "request.html", "Halvern Session - control request");
  spec.width = kRequestW, spec.height = kRequestH;
  // Kept when there is no main window, its monitor is unknown or the scale is not positive, which
  // also rules out a division by zero.
  spec.x = 590, spec.y = 40;
  if (main) {
    if (auto m = main->current_monitor(); m && m->scale > 0) {
      // A monitor at x 0 that is 1920 pixels wide at scale 1.25 measures 1536 units, which puts
      // the window at (1536 - 500) / 2 = 518.
      spec.x = m->x / m->scale + (m->width / m->scale - kRequestW) / 2;
      spec.y = m->y / m->scale + kRequestTop;
    }
  }
  spec.focused = true, spec.visible = true;
  (void)shell.create_window(spec);
}

}  // namespace hv::shell
