// The threads one start of the own screen share leaves running: the
// watchdog "hv-cursor" (every 100 ms it sends the own pointer's place on
// the shared area when it moved or changed visibility, and once a second
// restarts a capture that ended by itself: after 1, 3, 5, 7 and 9 s, not
// again after a "permission" failure) and, for a window, the follower
// (every 500 ms it keeps the target's rectangle current and moves the
// capture's area). Each belongs to one start's generation and ends once a
// later start took another, or the slot holds another target. They wait
// on App's sleep and clock. [own threads]
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "desktop/shell/app.h"
#include "desktop/video/share_targets.h"
#include "platform/screen/share_area.h"

namespace hv::bridge {

inline constexpr std::chrono::milliseconds kCursorRound{100};
inline constexpr std::chrono::milliseconds kFollowRound{500};
inline constexpr uint32_t kCaptureCheckRounds = 10;
inline constexpr uint32_t kRestartTries = 5;
inline constexpr uint32_t kCursorStep = 32;

// What the pointer rule sends: the visibility and X, Y as 0..65535 of the area.
struct CursorSend {
  bool visible = false;
  uint16_t x = 0, y = 0;
  bool operator==(const CursorSend&) const = default;
};

// The pointer rule: the first reading is sent; a visible pointer again only
// when it moved more than 32 on an axis; otherwise a change of visibility.
// A pointer that can't be read is hidden at its last place.
class CursorTracker {
 public:
  std::optional<CursorSend> update(std::optional<platform::PhysicalPosition> pointer, const video::CaptureSource& area);

 private:
  std::optional<CursorSend> last_;
  uint16_t x_ = 0, y_ = 0;
};

// One share start's watchdog. round() is one pass after its sleep.
class ShareWatchdog {
 public:
  enum class Next { kGoOn, kEnd, kRestart };
  ShareWatchdog(shell::App& app, std::shared_ptr<session::Session> session, std::string id,
                uint64_t generation);
  Next round();
  // Rounds until the end; a restart ends the thread either way.
  void run();
  const std::string& id() const { return id_; }

 private:
  shell::App& app_;
  const std::shared_ptr<session::Session> session_;
  const std::string id_;
  const uint64_t generation_;
  uint32_t rounds_ = 0;
  CursorTracker cursor_;
};

// The restart of a capture that ended by itself: the picture paused as
// "stopped", then up to five starts after 1, 3, 5, 7 and 9 s while the
// share is still announced; ends early on a failure naming "permission".
void share_restart(shell::App& app, session::Session& session, const std::string& id);

// One window share's follower.
class ShareFollower {
 public:
  ShareFollower(shell::App& app, std::string id, uint64_t generation, video::ShareArea start);
  // False once the thread should end.
  bool round();
  void run();

 private:
  shell::App& app_;
  const std::string id_;
  const uint64_t generation_;
  video::ShareArea last_;
};

// Starts "hv-cursor", and the follower of a window share; a thread that
// can't start is left out.
void share_watchdog_spawn(shell::App& app, std::shared_ptr<session::Session> session, std::string id,
                          uint64_t generation);
void share_follower_spawn(shell::App& app, std::string id, uint64_t generation, video::ShareArea start);

}  // namespace hv::bridge
