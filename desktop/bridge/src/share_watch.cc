/*
 * Keeps a running screen share in step with the desktop from two background loops. The watchdog
 * loop turns the pointer into units of the shared area, sends it through the session, and switches
 * to the restart routine when the capture has ended. The follower loop writes a window's new
 * rectangle into the shared target slot, where the watchdog's next round reads it, and into the
 * capture. Nobody signals these loops when a share is replaced: each round compares id and
 * generation with App's and ends its own thread on a mismatch.
 */
#include "desktop/bridge/src/share_watch.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "base/log.h"
#include "base/thread_name.h"
#include "desktop/bridge/share_bodies.h"
#include "desktop/session/session.h"
#include "desktop/session/share.h"
#include "desktop/video/screen_capture.h"

namespace hv::bridge {
namespace {

// Rounds to the nearest unit, so 0.5 gives 32767.5 and then 32768. The clamp keeps the narrowing
// cast from wrapping.
uint16_t to_unit(double fraction) { return uint16_t(std::clamp(std::lround(fraction * 65535.0), 0L, 65535L)); }

// The target of this generation, or none once a later start or another
// target took the slot.
std::shared_ptr<const video::CaptureSource> own_target(shell::App& app, const std::string& id, uint64_t generation) {
  // The id alone can't tell a second start of the same target from the first, hence the
  // generation. The returned pointer stays usable outside the slot because the follower swaps in a
  // new object and leaves the old one unchanged.
  return app.share_target->with([&](const std::shared_ptr<const video::CaptureSource>& t) {
    if (!t || t->id != id || app.share_generation.load() != generation) return std::shared_ptr<const video::CaptureSource>();
    return t;
  });
}

// An empty slot counts as not ended, so it causes no restart.
bool capture_ended(shell::App& app) {
  return app.screen_capture.with(
      [](const std::shared_ptr<video::ScreenCapture>& capture) { return capture && capture->has_ended(); });
}

}  // namespace

std::optional<CursorSend> CursorTracker::update(std::optional<platform::PhysicalPosition> pointer,
                                                const video::CaptureSource& area) {
  CursorSend now{.visible = false, .x = x_, .y = y_};
  if (pointer) {
    // The last pixel of a 1920 wide area lies at offset 1919, and dividing by w - 1 maps it to
    // exactly 1. The lower bound of 1.0 prevents a division by zero for an area one pixel wide.
    const double nx = (pointer->x - area.x) / std::max(area.w - 1, 1.0);
    const double ny = (pointer->y - area.y) / std::max(area.h - 1, 1.0);
    if (nx >= 0 && nx <= 1 && ny >= 0 && ny <= 1) {
      now = {.visible = true, .x = to_unit(nx), .y = to_unit(ny)};
      // Kept for each reading inside the area, sent or not, so a later hidden reading carries the
      // latest place.
      x_ = now.x, y_ = now.y;
    }
  }
  bool send = false;
  if (!last_) {
    send = true;
  } else if (now.visible && last_->visible) {
    // Measured from the last sent place, not the last seen one, so slow drift adds up: two moves
    // of 20 units send nothing at 20 and then send at 40. On a 1920 wide area one pixel is about
    // 34 units and is enough.
    send = std::abs(int(now.x) - int(last_->x)) > int(kCursorStep) || std::abs(int(now.y) - int(last_->y)) > int(kCursorStep);
  } else {
    send = now.visible != last_->visible;
  }
  if (!send) return std::nullopt;
  last_ = now;
  return now;
}

ShareWatchdog::ShareWatchdog(shell::App& app, std::shared_ptr<session::Session> session,
                             std::string id, uint64_t generation)
    : app_(app), session_(std::move(session)), id_(std::move(id)), generation_(generation) {}

// Ownership is tested first, so an outdated watchdog neither sends a pointer nor restarts a
// capture that belongs to a later start.
ShareWatchdog::Next ShareWatchdog::round() {
  std::shared_ptr<const video::CaptureSource> target = own_target(app_, id_, generation_);
  if (!target) return Next::kEnd;
  if (!session::session_snapshot(*session_).sharing) return Next::kEnd;
  // The counter rises before the test, so the first check falls in round 10 and not in the first
  // one.
  if (++rounds_ % kCaptureCheckRounds == 0 && capture_ended(app_)) return Next::kRestart;
  const std::optional<platform::PhysicalPosition> pointer =
      app_.ports.pointer ? app_.ports.pointer() : std::nullopt;
  if (auto send = cursor_.update(pointer, *target)) {
    session::session_send_host_cursor(
        *session_, send->visible ? std::optional<std::pair<uint16_t, uint16_t>>({send->x, send->y}) : std::nullopt);
  }
  return Next::kGoOn;
}

void ShareWatchdog::run() {
  for (;;) {
    app_.ports.sleep(kCursorRound);
    // Asked after the sleep, so a stop requested meanwhile ends the thread before it touches the
    // session again.
    if (app_.threads.stop_requested()) return;
    switch (round()) {
      case Next::kGoOn: continue;
      case Next::kEnd: return;
      case Next::kRestart: share_restart(app_, *session_, id_); return;
    }
  }
}

void share_restart(shell::App& app, session::Session& session, const std::string& id) {
  log_warn(shell::kLogTarget, "share: capture ended by itself, starting it again");
  // Set before the first wait, so the pause already holds while the tries run.
  session::session_set_screen_paused(session, "stopped");
  for (uint32_t n = 1; n <= kRestartTries; ++n) {
    // n = 1 waits 1000 ms and n = 5 waits 9000 ms, 25 s of waiting if all tries fail.
    app.ports.sleep(std::chrono::milliseconds(1000 + 2000 * (n - 1)));
    // The share may have been stopped during the sleep; starting then would bring it back.
    if (!session::session_snapshot(session).sharing) return;
    auto started = screen_share_start(app, id);
    if (started) return;  // the new start runs its own watchdog
    log_warn(shell::kLogTarget, "share: restart {} failed: {}", n, started.error());
    // Recognised by the word in the error text, so rewording that message in screen_share_start
    // changes how often this retries.
    if (started.error().find("permission") != std::string::npos) return;
  }
}

ShareFollower::ShareFollower(shell::App& app, std::string id, uint64_t generation,
                             video::ShareArea start)
    : app_(app), id_(std::move(id)), generation_(generation), last_(start) {}

bool ShareFollower::round() {
  std::optional<video::ShareArea> rect;
  if (app_.ports.capture && app_.ports.capture->windows)
    rect = video::capture_window_rect(*app_.ports.capture->windows, id_);
  bool ours = false;
  app_.share_target->with([&](std::shared_ptr<const video::CaptureSource>& t) {
    if (!t || t->id != id_ || app_.share_generation.load() != generation_) return;
    ours = true;
    if (!rect) return;
    // A changed copy replaces the target, because a watchdog round may still be reading the old
    // object.
    auto moved = std::make_shared<video::CaptureSource>(*t);
    moved->x = rect->x, moved->y = rect->y, moved->w = rect->width, moved->h = rect->height;
    t = std::move(moved);
  });
  if (!ours) return false;
  // A rectangle that can't be read now doesn't end the thread; the next round asks again.
  if (!rect) return true;
  // Compared with the area last passed on, so small changes add up: a width growing by 1 each
  // round is passed on in the second round.
  const bool changed = std::abs(rect->x - last_.x) >= 1 || std::abs(rect->y - last_.y) >= 1 ||
                       std::abs(rect->width - last_.width) >= 2 || std::abs(rect->height - last_.height) >= 2;
  if (changed) {
    app_.screen_capture.with([&](const std::shared_ptr<video::ScreenCapture>& capture) {
      if (capture) capture->set_source_rect(rect->x, rect->y, rect->width, rect->height);
    });
    last_ = *rect;
  }
  return true;
}

void ShareFollower::run() {
  do app_.ports.sleep(kFollowRound);
  while (!app_.threads.stop_requested() && round());
}

// The lambda's shared pointer keeps the watchdog and its session alive until run() returns. App is
// held by reference and has to outlive the thread.
void share_watchdog_spawn(shell::App& app, std::shared_ptr<session::Session> session, std::string id,
                          uint64_t generation) {
  // Not started: the share runs on without pointer updates and restarts.
  auto watchdog = std::make_shared<ShareWatchdog>(app, std::move(session), std::move(id), generation);
  (void)app.threads.spawn("hv-cursor", [watchdog] { watchdog->run(); });
}

void share_follower_spawn(shell::App& app, std::string id, uint64_t generation, video::ShareArea start) {
  auto follower = std::make_shared<ShareFollower>(app, std::move(id), generation, start);
  (void)app.threads.spawn("", [follower] { follower->run(); });
}

}  // namespace hv::bridge
