/*
 * Runs screen sharing: it lists displays and windows, picks one, captures it and feeds the frames
 * to the session. A start protects the main window, replaces the running capture, publishes the
 * new target and generation, then starts the capture, and only after that tells the session and
 * spawns the watchers. Frames reach the session through share_frame_consumer, which also fills the
 * App's latest preview. Thumbnails use a short capture of their own and leave the share's state
 * alone.
 */
#include "desktop/bridge/share_bodies.h"

#include <mutex>

#include "base/log.h"
#include "desktop/bridge/share_frames.h"
#include "desktop/bridge/src/share_watch.h"
#include "desktop/session/session.h"
#include "desktop/session/share.h"
#include "desktop/video/daw_window.h"

namespace hv::bridge {
namespace {

// The first match wins, so if a display and a window had equal ids, the display would be found:
// capture_sources_list puts displays first.
std::optional<video::CaptureSource> find_target(const std::vector<video::CaptureSource>& sources,
                                                std::string_view id) {
  for (const video::CaptureSource& s : sources)
    if (s.id == id) return s;
  return std::nullopt;
}

// A wanted id that is no longer listed is an error, never a fallback to something the user did not
// pick. With no id, the primary display is chosen, else the first display; a window is never a
// default. For window A, display B and primary display C the result is C, or B if C were not
// primary.
Result<video::CaptureSource, std::string> choose_target(const std::vector<video::CaptureSource>& sources,
                                                        std::string_view wanted) {
  if (!wanted.empty()) {
    if (auto found = find_target(sources, wanted)) return *found;
    return Unexpected(std::string(kTargetGone));
  }
  for (const video::CaptureSource& s : sources)
    if (s.primary && !s.window) return s;
  for (const video::CaptureSource& s : sources)
    if (!s.window) return s;
  return Unexpected(std::string(kNoDisplay));
}

// Stopped and cleared inside one hold of the slot, so no other user of the slot sees a stopped
// capture still in it. An empty slot is fine.
void stop_running_capture(shell::App& app) {
  app.screen_capture.with([](std::shared_ptr<video::ScreenCapture>& capture) {
    if (capture) capture->stop();
    capture.reset();
  });
}

// Sleeps on App's sleep until `done` or `wait` of App's clock has passed.
template <class Done>
void wait_on_app_clock(shell::App& app, std::chrono::milliseconds wait, Done&& done) {
  // `done` is asked before the clock, so a result that is already there costs no sleep. The wait
  // can overrun by part of a step: 50 ms takes three sleeps of 20 ms and ends near 60.
  constexpr auto kStep = std::chrono::milliseconds(20);
  const Clock::TimePoint deadline = app.ports.clock->now() + wait;
  while (!done() && app.ports.clock->now() < deadline) app.ports.sleep(kStep);
}

}  // namespace

// Returns an empty list where there is no capture support, which choose_target then reports as a
// missing target or display.
std::vector<video::CaptureSource> capture_sources_list(shell::App& app) {
  if (!app.ports.capture || !app.ports.capture->windows) return {};
  video::WindowList& windows = *app.ports.capture->windows;
  std::vector<video::CaptureSource> out = video::list_monitors(windows);
  for (video::CaptureSource& w : video::list_windows(windows)) out.push_back(std::move(w));
  return out;
}

void main_window_protect(shell::App& app, bool on) {
  auto shell = app.handle();
  if (!shell) return;
  auto window = shell->window(kMainWindowLabel);
  if (window) (void)window->set_content_protected(on);
}

// Gives no area unless the main window exists and has its content protection on, so
// main_window_protect decides whether anything is hidden.
std::vector<video::ScreenRect> protected_window_areas(shell::App& app) {
  auto shell = app.handle();
  if (!shell) return {};
  auto window = shell->window(kMainWindowLabel);
  if (!window || !window->content_protected()) return {};
  auto at = window->outer_position();
  auto size = window->inner_size();
  if (!at || !size) return {};
  return {video::ScreenRect{at->x, at->y, video::saturate(double(at->x) + size->width),
                            video::saturate(double(at->y) + size->height)}};
}

std::optional<video::CaptureEnvironment> share_capture_environment(shell::App& app) {
  if (!app.ports.capture) return std::nullopt;
  video::CaptureEnvironment env = *app.ports.capture;
  // The callback asks for the areas anew at each call, so a window that has moved is found at its
  // present place. It holds the App weakly, so a capture that keeps the callback does not keep the
  // App alive.
  env.hidden_areas = [weak = app.weak_from_this()] {
    auto app = weak.lock();
    return app ? protected_window_areas(*app) : std::vector<video::ScreenRect>{};
  };
  return env;
}

Status<std::string> screen_share_start(shell::App& app, std::string_view wanted) {
  auto s = shell::app_session(app);
  if (!s) return s.error();
  std::shared_ptr<session::Session> session = *s;
  // Checked before anything changes, so a blocked member's attempt leaves the running capture and
  // the stored target as they were.
  if (session::session_room_blocks(*session).screen) return std::string(kShareBlocked);
  main_window_protect(app, true);

  const std::vector<video::CaptureSource> sources = capture_sources_list(app);
  auto chosen = choose_target(sources, wanted);
  if (!chosen) return chosen.error();
  video::CaptureSource target = std::move(*chosen);
  std::optional<std::string> daw;
  std::optional<video::CaptureEnvironment> env = share_capture_environment(app);
  if (target.window && env && env->windows) {
    // A window's listed position is replaced by its measured rectangle, which is also the area the
    // follower starts from. If measuring fails, the listed values stay.
    if (auto rect = video::capture_window_rect(*env->windows, target.id)) {
      target.x = rect->x, target.y = rect->y, target.w = rect->width, target.h = rect->height;
    }
  }
  log_info(shell::kLogTarget, "share: picked {} ({}x{}, window {})", target.id, target.width, target.height,
           target.window);
  // Looked up for displays only; a shared window is already a single window.
  if (!target.window && env && env->windows) {
    const std::vector<video::CaptureSource> windows = video::list_windows(*env->windows);
    daw = video::daw_window_in_area(target, windows);
  }

  stop_running_capture(app);
  uint64_t generation = 0;
  // The target and its generation change under one lock, so a reader holding the slot cannot pair
  // the new target with the old number. The watchers get this generation to identify the share
  // they belong to.
  app.share_target->with([&](std::shared_ptr<const video::CaptureSource>& slot) {
    slot = std::make_shared<const video::CaptureSource>(target);
    generation = ++app.share_generation;
  });
  // Drops the previous share's picture, so cmd_share_preview answers with nothing until the new
  // capture delivers a frame.
  app.latest_preview->set(nullptr);

  if (!env) return std::string(kNoCapture);
  // The consumer holds the session weakly: frames arriving after the session has gone are dropped,
  // and the capture does not prolong its life.
  std::weak_ptr<session::Session> weak_session = session;
  auto consumer = share_frame_consumer(app.latest_preview, [weak_session](Bytes pixels, uint32_t w, uint32_t h,
                                                                          uint32_t stride) {
    if (auto s = weak_session.lock()) session::session_push_screen_frame(*s, std::move(pixels), w, h, stride);
  });
  auto started =
      video::screen_capture_start(target.id, kShareFramesPerSecond, std::move(consumer), *env, app.veil_rules.get());
  if (!started) return started.error();
  std::shared_ptr<video::ScreenCapture> capture = std::move(*started);
  // Control may have begun before this capture existed, so the flag is applied to the new one
  // here.
  if (app.share_controlled.load()) capture->set_cursor_capture(false);
  // The slot was emptied earlier, but another start may have filled it since; exchanging it
  // ensures that capture is stopped and not merely forgotten.
  std::shared_ptr<video::ScreenCapture> replaced = app.screen_capture.exchange(capture);
  if (replaced) replaced->stop();
  replaced.reset();

  // Comes after the capture has started, so a capture that fails to start is not announced as a
  // share.
  session::session_start_share(*session, target.name, uint32_t(std::max(target.width, 0)),
                               uint32_t(std::max(target.height, 0)),
                               daw ? std::optional<std::string_view>(*daw) : std::nullopt);
  share_watchdog_spawn(app, session, target.id, generation);
  if (target.window) {
    share_follower_spawn(app, target.id, generation,
                         video::ShareArea{target.x, target.y, target.w, target.h});
  }
  return {};
}

BodyResult cmd_start_share(shell::App& app, std::string_view monitor) {
  auto started = screen_share_start(app, monitor);
  if (started) return BodyResult::none();
  // screen_share_start turns the protection on before the steps that choose a target and start the
  // capture, so a failure there has to be undone here.
  main_window_protect(app, false);
  return BodyResult::error(started.error());
}

// The capture is stopped and the protection lifted even when there is no session; the missing
// session is reported only once that is done.
BodyResult cmd_stop_share(shell::App& app) {
  stop_running_capture(app);
  auto s = shell::app_session(app);
  if (s) session::session_stop_share(**s);
  main_window_protect(app, false);
  if (!s) return BodyResult::error(s.error());
  return BodyResult::none();
}

BodyResult cmd_share_thumb(shell::App& app, std::string_view id) {
  auto target = find_target(capture_sources_list(app), id);
  if (!target) return BodyResult::error("gone");
  std::optional<video::CaptureEnvironment> env = share_capture_environment(app);
  if (!env) return BodyResult::error(kNoCapture);
  struct Channel {
    std::mutex mu;
    std::optional<shell::SharePreview> picture;
  };
  // Shared between this function and the consumer, so a frame that arrives late still writes to
  // live memory.
  auto channel = std::make_shared<Channel>();
  auto consumer = [channel](ByteSpan pixels, uint32_t w, uint32_t h, uint32_t stride) {
    std::lock_guard lock(channel->mu);
    // Only the first frame is converted; later ones would cost work and change a picture that is
    // already good enough.
    if (!channel->picture) channel->picture = share_preview_make(pixels, w, h, stride);
  };
  auto capture =
      video::screen_capture_start(target->id, kThumbFramesPerSecond, std::move(consumer), *env, app.veil_rules.get());
  if (!capture) return BodyResult::error(capture.error());
  const auto arrived = [&channel] {
    std::lock_guard lock(channel->mu);
    return channel->picture.has_value();
  };
  wait_on_app_clock(app, kThumbWait, arrived);
  (*capture)->stop();
  // Releases the capture before the picture is read, so it is not held while the reply is encoded.
  capture->reset();
  std::lock_guard lock(channel->mu);
  if (!channel->picture) return BodyResult::error("no picture");
  return BodyResult::value(share_preview_json(*channel->picture));
}

}  // namespace hv::bridge
