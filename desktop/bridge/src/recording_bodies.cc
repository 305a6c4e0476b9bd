#include "desktop/bridge/recording_bodies.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <thread>

#include "base/json.h"
#include "base/log.h"
#include "desktop/audio/voice_audio.h"
#include "desktop/bridge/open_web_url.h"
#include "desktop/bridge/reply_writers.h"
#include "desktop/recording/recorder.h"
#include "desktop/session/recording_taps.h"
#include "desktop/session/session.h"
#include "desktop/session/share.h"
#include "desktop/session/media_receive.h"

namespace hv::bridge {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr auto kConfirmWait = 5s;
constexpr auto kConfirmPoll = 100ms;
constexpr auto kAnnounceAgain = 3s;

std::string bool_text(bool b) { return b ? "true" : "false"; }

// The screen's next picture is a key picture: forced on the member's own
// encoder when it hosts, asked of the host otherwise.
void ask_key_picture(session::Session& s, bool host) {
  if (host) {
    session::session_force_keyframe(s);
  } else {
    session::session_request_keyframe(s);
  }
}

}  // namespace

BodyResult cmd_rec_start(shell::App& app, const RecStartArgs& args) {
  auto s = shell::app_session(app);
  if (!s) return BodyResult::error(s.error());
  session::Session& sess = **s;
  if (app.recorder.get()) return BodyResult::error("Already recording");
  const session::UiState first = session::session_snapshot(sess);
  if (first.my_role != "owner" && first.my_role != "cohost" && !first.i_am_host)
    return BodyResult::error("Only the owner, co-hosts and the host can record.");

  const Clock& clock = *app.ports.clock;
  session::session_set_recording(sess, true);
  const Clock::TimePoint asked = clock.now();
  for (;;) {
    const session::UiState now = session::session_snapshot(sess);
    if (now.my_rec) break;
    if (!now.rec_note.empty()) return BodyResult::error(now.rec_note);
    if (clock.now() - asked > kConfirmWait) {
      session::session_set_recording(sess, false);
      return BodyResult::error(kRecNotConfirmed);
    }
    app.ports.sleep(kConfirmPoll);
  }

  recording::RecorderOptions options;
  if (auto current = app.current_session.get()) options.title = current->title;
  options.stamp = args.stamp.value_or("");
  if (auto voice = app.voice.get()) options.sample_rate = voice->out_rate;
  options.picture = args.picture;
  options.stems = args.stems;
  options.reels = args.reels;
  // The writer asks again while its movie waits for a key picture; the host
  // may have changed by then.
  options.ask_key_picture = [weak = std::weak_ptr<session::Session>(*s)] {
    if (auto sess = weak.lock()) ask_key_picture(*sess, session::session_snapshot(*sess).i_am_host);
  };
  auto started = recording::recorder_start(options);
  if (!started) {
    session::session_set_recording(sess, false);
    return BodyResult::error("Could not create the recording files: " + started.error());
  }
  auto handle = std::make_shared<recording::RecorderHandle>(std::move(*started));
  if (args.picture || args.reels) {
    session::session_set_recorder_tap(sess, session::recorder_picture_tap());
    ask_key_picture(sess, first.i_am_host);
  }
  const std::string dir = handle->folder().string();
  app.recorder.set(std::move(handle));
  app.rec_watch.set(std::nullopt);
  log_info(shell::kLogTarget, "recording started (picture {}, stems {}, reels {})", bool_text(args.picture),
           bool_text(args.stems), bool_text(args.reels));
  return BodyResult::value(
      json{{"dir", dir}, {"reels_dir", args.reels ? recording::recordings_dir_videos().string() : std::string()}});
}

BodyResult cmd_rec_stop(shell::App& app) {
  // The recording leaves the slot before the room hears it is off: the
  // state that announcement publishes would otherwise find it still there,
  // unconfirmed, and announce it on again.
  std::shared_ptr<recording::RecorderHandle> handle = app.recorder.take();
  if (auto s = shell::app_session(app)) {
    session::session_set_recorder_tap(**s, nullptr);
    session::session_set_recording(**s, false);
  }
  if (!handle) return BodyResult::error("Not recording");
  const std::string error = handle->status().error;
  const std::string dir = handle->folder().string();
  json files = json::array();
  for (const std::filesystem::path& p : recording::recorder_stop(*handle)) files.push_back(p.string());
  return BodyResult::value(json{{"dir", dir}, {"files", std::move(files)}, {"error", error}});
}

BodyResult cmd_rec_status(shell::App& app) {
  return app.recorder.with([](const std::shared_ptr<recording::RecorderHandle>& handle) {
    if (!handle) return BodyResult::value(json{{"on", false}});
    return BodyResult::value(rec_status_serialize(handle->status()));
  });
}

BodyResult cmd_rec_open_folder(shell::App& /*app*/, std::optional<std::string> path) {
  const std::filesystem::path music = recording::recordings_dir_music();
  const std::filesystem::path folder = path ? std::filesystem::path(*path) : music;
  std::error_code ignored;
  std::filesystem::create_directories(music, ignored);
  if (!recording::is_recording_folder(folder)) return BodyResult::error("Not a recording folder");
  // The canonical form is what was checked, so that is what opens.
  desktop_open(std::filesystem::canonical(folder, ignored).string());
  return BodyResult::none();
}

void rec_saved_watch(shell::App& app, const session::UiState& state) {
  // The slot is only tried: a stop that holds it across the writer's end
  // must not hold up the state's other reactions.
  bool running = false;
  const bool tried =
      app.recorder.try_with([&](const std::shared_ptr<recording::RecorderHandle>& handle) { running = handle != nullptr; });
  if (!tried || !running) return;
  if (state.status == "stopped") {
    // Not started: finished at the next stopped state, or by leaving.
    (void)app.threads.spawn("", [&app] { rec_saved_thread(app); });
    return;
  }
  if (recording::recorder_set_paused(!state.my_rec)) {
    // The movie dropped its pictures while paused and goes on at a key picture.
    if (auto sess = app.session.get()) ask_key_picture(*sess, state.i_am_host);
  }
  if (state.status != "live" || state.my_rec) return;
  const Clock::TimePoint now = app.ports.clock->now();
  const bool announce = app.rec_watch.with([&](std::optional<Clock::TimePoint>& last) {
    if (last && now - *last <= kAnnounceAgain) return false;
    last = now;
    return true;
  });
  if (!announce) return;
  // The announcement publishes a state, which the state callback that runs
  // this reaction must not do itself.
  if (auto s = app.session.get()) {
    // Not started: announced again at the next state.
    (void)app.threads.spawn("", [s] { session::session_set_recording(*s, true); });
  }
}

void rec_saved_thread(shell::App& app) {
  app.recorder.with([&](std::shared_ptr<recording::RecorderHandle>& handle) {
    if (!handle) return;
    json files = json::array();
    for (const std::filesystem::path& p : recording::recorder_stop(*handle)) files.push_back(p.string());
    handle.reset();
    if (auto shell = app.handle()) {
      shell->emit_all("rec-saved", json_compact(json{{"dir", recording::recordings_dir_music().string()},
                                                     {"files", std::move(files)},
                                                     {"why", "ended"}}));
    }
  });
}

}  // namespace hv::bridge
