/*
 * Takes the app out of its session, on its own or as part of quitting. quit_sequence closes the
 * service door first; if a session exists it then ends sound sharing, calls leave_current_session,
 * waits, and uploads diagnostics with the context that call returned.
 */
#include "desktop/shell/quit.h"

#include <nlohmann/json.hpp>

#include "base/json.h"
#include "base/log.h"
#include "desktop/audio/voice_audio.h"
#include "desktop/recording/clipbuf.h"
#include "desktop/recording/recorder.h"
#include "desktop/service/door_commands.h"
#include "desktop/session/session.h"
#include "desktop/shell/sound_share_teardown.h"

namespace hv::shell {

QuitFlags& process_quit_flags() {
  static QuitFlags flags;
  return flags;
}

std::optional<DiagContext> leave_current_session(App& app) {
  // Captured before the slots below are emptied, so that it can still draw on them.
  std::optional<DiagContext> context = diag_context(app);
  translate_stop(app);
  app.auto_allow.set({});
  // The recorder is stopped before the capture, voice and session are released. "rec-saved" is
  // sent even if the file list is empty.
  app.recorder.with([&](std::shared_ptr<recording::RecorderHandle>& recording) {
    if (!recording) return;
    const std::vector<std::filesystem::path> files = recording::recorder_stop(*recording);
    recording.reset();
    log_info(kLogTarget, "recording finished on leave: {} file(s)", files.size());
    if (auto shell = app.handle()) {
      nlohmann::json paths = nlohmann::json::array();
      for (const auto& f : files) paths.push_back(f.string());
      const nlohmann::json saved = {
          {"dir", recording::recordings_dir_music().string()}, {"files", paths}, {"why", "left"}};
      shell->emit_all("rec-saved", json_compact(saved));
    }
  });
  app.screen_capture.take();  // dropping the capture stops it
  app.voice.with([&](std::shared_ptr<audio::VoiceAudio>& voice) {
    voice.reset();  // stops the devices and "hv-voice"
    // The session is stopped while the voice slot is still held, so the order is voice, then
    // session. Code that nests the two the other way round could deadlock with this.
    app.session.with([](std::shared_ptr<session::Session>& s) {
      if (s) session::session_stop(*s);
      s.reset();
    });
  });
  app.current_session.with([](std::optional<CurrentSession>& current) { current.reset(); });
  app.service_session.take();
  recording::clipbuf_wipe();
  return context;
}

void quit_sequence(platform::ShellApp& shell, QuitFlags& flags) {
  // The exchange lets one caller through per QuitFlags; a second call returns at once without
  // waiting for the first.
  if (flags.quitting.exchange(true)) return;
  std::shared_ptr<App> app = shell.state<App>();
  if (!app) return;
  {
    service::DoorContext door;
    door.client = app->api;
    door.device_token = [&app] { return app_device_token(*app); };
    door.pause = [&flags](std::chrono::milliseconds d) { flags.sleep(d); };
    door.threads = &app->threads;
    // A flag of the caller's is borrowed for the call (no ownership).
    door.open = flags.door_open ? std::shared_ptr<std::atomic<bool>>(std::shared_ptr<void>(), flags.door_open)
                                : app->door_open;
    service::door_close_at_quit(door, flags.door_wait);
  }
  if (!app->session.get()) return;
  log_info(kLogTarget, "quitting: leaving the session first");
  // Must precede leave_current_session, which empties the session slot that this reads to stop the
  // share.
  sound_share_teardown(*app);
  std::optional<DiagContext> context = leave_current_session(*app);
  flags.sleep(flags.leave_wait);
  if (context) diag_upload_loop(*app, *context);
}

}  // namespace hv::shell
