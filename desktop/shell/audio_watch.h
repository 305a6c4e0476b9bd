// The audio device watch of a session ("hv-audio-watch"): every 2 s it checks
// the voice audio's devices against the settings and the system defaults
// and, when a device was lost, stalled, came back or the default moved,
// reopens the voice audio with the devices from the settings -- at most
// every 2, 4, 8, 16, 32 and then 60 s while the trouble goes on. It ends at
// the first round after its session is freed, replaced or stopped. Also the
// bodies of "audio_status" and "audio_devices".
//
// Threads: the watch runs on its own thread; the commands on [any]. Lock
// order: `voice`, then `session`; the old engine is stopped outside both.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <memory>
#include <optional>

#include "base/clock.h"
#include "desktop/shell/app.h"

namespace hv::shell {

// The growing pause between reopens in a row.
struct AudioReopenPacing {
  std::optional<Clock::TimePoint> last;  // the last reopen
  uint32_t in_row = 0;

  // With a reason: whether to reopen now (then done() follows).
  bool due(Clock::TimePoint now);
  void done(Clock::TimePoint now) { last = now; }
  // Without a reason: a minute after the last reopen the pause starts over.
  void quiet(Clock::TimePoint now);
};

// Starts "hv-audio-watch" for `session` among App's threads; a thread that
// can't start is ignored.
void audio_watch_start(App& app, std::weak_ptr<session::Session> session);
// The watch's body; returns when the watch ends or `stop` is requested.
void audio_reopen_thread(App& app, std::weak_ptr<session::Session> session, std::stop_token stop);
// One round after the 2-s sleep; false when the watch ends.
bool audio_watch_round(App& app, const std::weak_ptr<session::Session>& session, AudioReopenPacing& pacing);

// {"mic", "output", "mic_missing", "out_missing"} and, while voice audio
// runs, "out_channels", "out_rate", "out_bluetooth", "bt_mono".
nlohmann::json cmd_audio_status(App& app);
// {"inputs": [...], "outputs": [...]}; empty lists when none can be read.
nlohmann::json cmd_audio_devices(App& app);

}  // namespace hv::shell
