/*
 * Replaces the current session with a new one and starts the work that runs beside it. The entry
 * decodes the call and posts it to the session change strand; in its turn a worker runs
 * join_session, answers, then ends the turn. join_session gathers what a session needs, starts it,
 * sets it up, and only then puts it into App's slots, where the door callbacks find it. The old
 * session is left early on, so a failure after that ends with the program in no session.
 */
#include "desktop/commands/join.h"

#include <nlohmann/json.hpp>

#include <algorithm>

#include "base/env.h"
#include "base/utf8.h"
#include "desktop/audio/daw_capture.h"
#include "desktop/audio/voice_audio.h"
#include "desktop/bridge/body_conventions.h"
#include "desktop/bridge/core/sync_args.h"
#include "desktop/commands/src/app_door_context.h"
#include "desktop/commands/src/handler_entry.h"
#include "desktop/commands/src/session_change.h"
#include "desktop/e2e/signed_object.h"
#include "desktop/records/session_records.h"
#include "desktop/service/room_watch.h"
#include "desktop/service/session_handle.h"
#include "desktop/session/e2e_link/e2e_link.h"
#include "desktop/session/link_status.h"
#include "desktop/session/session.h"
#include "desktop/session/voice.h"
#include "desktop/shell/app_main.h"
#include "desktop/shell/audio_watch.h"
#include "desktop/shell/daw_capture_host.h"
#include "desktop/shell/diag_upload.h"
#include "desktop/shell/e2e_hooks.h"
#include "desktop/shell/encoder_factory.h"
#include "desktop/shell/quit.h"
#include "desktop/shell/session_translation.h"

namespace hv::commands {
namespace {

using bridge::BodyResult;

constexpr size_t kMaxTitleChars = 120;
constexpr uint32_t kE2eRoomCap = 16;

// The room watch's view of the joined session, held weakly.
class WeakWatchedSession final : public service::WatchedSession {
 public:
  // A strong reference would keep a session alive after it was left, for as long as the watch ran.
  explicit WeakWatchedSession(std::weak_ptr<session::Session> s) : s_(std::move(s)) {}
  bool running() override {
    auto s = s_.lock();
    return s && session::session_snapshot(*s).status != "stopped";
  }
  std::optional<service::LinkQuality> quality() override {
    auto s = s_.lock();
    if (!s) return std::nullopt;
    std::optional<session::QualitySummary> q = session::session_quality_summary(*s);
    if (!q) return std::nullopt;
    // A jitter not measured is passed as 0 with jitter_measured false, so that 0 must not be read
    // as a perfect link; a measured 0 has the flag set.
    return service::LinkQuality{.jitter_measured = q->jitter_ms.has_value(),
                                .jitter_ms = q->jitter_ms.value_or(0),
                                .loss_pct = q->loss_pct,
                                .rtt_ms = q->round_trip_ms};
  }
  int64_t host_uid() override {
    auto s = s_.lock();
    return s ? session::session_host_uid(*s) : 0;
  }

 private:
  const std::weak_ptr<session::Session> s_;
};

// The callback goes into the session and the session into an App slot, so a strong App in the
// default callback would be a cycle that keeps both alive. A callback port replaces the default
// and takes the shell handle with it; the default has no use for the handle.
shell::SessionStateCallback state_callback_of(const std::shared_ptr<shell::App>& app,
                                              std::shared_ptr<platform::ShellApp> handle) {
  if (app->ports.state_callbacks) return app->ports.state_callbacks(*app, std::move(handle));
  return [weak = std::weak_ptr<shell::App>(app)](const session::UiState& state) {
    if (auto a = weak.lock()) shell::emit_state(*a, state);
  };
}

// The session's end-to-end link. Without a device key (no credential store,
// or one that kept nothing) the link still decides each welcome, so that a
// session that requires protection is refused rather than joined in the clear.
std::shared_ptr<e2e::E2eLink> e2e_link_start(shell::App& app, const std::string& sid,
                                             const std::shared_ptr<service::SessionHandle>& handle) {
  std::optional<shell::E2eDeviceKey> key;
  if (app.ports.credentials) key = shell::e2e_device_key(*app.ports.credentials, *app.ports.random);
  e2e::E2eLinkParams params{.sid = sid,
                            .app = shell::kVersion,
                            .data_dir = app_data_dir(),
                            .hooks = std::make_shared<shell::ShellE2eHooks>(handle),
                            .has_device_key = key.has_value(),
                            .room_cap = kE2eRoomCap,
                            .door = false};
  if (key) {
    params.device_id = key->device_id;
    params.device_seed = std::move(key->seed);
  }
  const std::string_view keys = app.ports.e2e_service_keys ? std::string_view(*app.ports.e2e_service_keys)
                                                            : e2e::e2e_service_keys_setting();
  return e2e::e2e_link_new(std::move(params), e2e::site_keys_from_hex(keys));
}

}  // namespace

BodyResult join_session(const std::shared_ptr<shell::App>& app, const std::string& sid,
                        const std::optional<std::string>& title) {
  if (!records::session_id_valid(sid)) return BodyResult::error("bad session");
  if (std::optional<shell::DiagContext> left = shell::leave_current_session(*app))
    shell::diag_end_thread_spawn(*app, std::move(*left));
  Result<std::string, std::string> token = shell::app_device_token(*app);
  if (!token) return BodyResult::error(token.error());
  // One snapshot serves all the steps: a setting changed during the join cannot give the session a
  // mix of old and new values.
  const shell::Settings settings = app->settings.get();

  auto handle = service::SessionHandle::create(std::move(*token), sid, app->api, *app->ports.clock);
  std::shared_ptr<video::InputInjector> injector = app->ports.injectors(app->share_target);
  video::EncoderFactory encoders = shell::make_encoder_factory(settings.hw_encoder);
  std::shared_ptr<platform::ShellApp> shell_app = app->handle();
  // Checked before the link and the session are started, so there is neither to close on this way
  // out.
  if (!shell_app) return BodyResult::error(kAppNotReady);
  shell::SessionStateCallback on_state = state_callback_of(app, std::move(shell_app));

  std::shared_ptr<e2e::E2eLink> link = e2e_link_start(*app, sid, handle);
  session::JoinConfig config{.cid = settings.cid,
                             .proxy = settings.proxy,
                             .e2e = link,
                             .fixed_delay_ms = 0,
                             .aec = settings.aec,
                             .low_delay = settings.low_delay,
                             .daw_receive = true,
                             .quality = static_cast<uint8_t>(settings.quality)};
  auto started = session::session_start(*app->runtime.session, *app->runtime.relay, config, handle,
                                        std::move(injector), std::move(encoders), std::move(on_state),
                                        session::session_audio_new);
  if (!started) {
    // The link's refresh thread would go on asking about a session never joined.
    if (link) e2e::e2e_link_close(*link);
    return BodyResult::error(started.error());
  }
  std::shared_ptr<session::Session> s = std::move(*started);

  if (app->ports.frame_sinks) session::session_set_frame_sink(*s, app->ports.frame_sinks(*app));
  session::session_set_ptt(*s, settings.ptt);
  session::session_set_fast_path(*s, settings.fast_path);
  // Set whatever the settings say, and before the publish below, so that the state sent there is
  // taken after the muting.
  session::session_set_muted(*s, true);
  const std::shared_ptr<audio::DawLink> daw = session::session_daw_link(*s);
  if (daw) daw->set_playback(settings.daw_audio);
  session::session_publish_state(*s);
  // The link can be absent, hence the test. A stored 3.5 becomes 2 and -1 becomes 0.
  if (daw) daw->set_volume(std::clamp(settings.daw_volume, 0.0f, 2.0f));

  std::shared_ptr<audio::VoiceAudio> voice;
  if (app->ports.audio) {
    auto opened = audio::voice_audio_start(app->ports.audio, session::session_voice(s), settings.mic, settings.output,
                                           {.talk_duck_db = app->talk_duck_db});
    // A failed opening is not an error of the join: voice stays null and the slot below is set to
    // null, which also drops what it held before.
    if (opened) voice = std::move(*opened);
  }
  app->voice.set(std::move(voice));
  app->session.set(s);
  shell::audio_watch_start(*app, s);
  // A title of 150 characters keeps its first 120; a missing one is stored empty. The string is
  // copied within this expression, while the temporary of value_or still exists.
  app->current_session.set(
      shell::CurrentSession{sid, std::string(utf8_truncate_chars(title.value_or(""), kMaxTitleChars))});
  app->service_session.set(handle);
  audio::program_daw_capture_start(shell::app_daw_capture_host(*app, s), *app->ports.clock, app->threads);
  shell::translate_session_start(*app, s, sid);
  // Started last, because its context reads the session, its id and its handle from App's slots,
  // which are filled by now. The watch sees the session only weakly, but shares the handle.
  service::room_watch_thread_spawn(service::RoomWatchInput{.sid = sid,
                                                           .session = std::make_unique<WeakWatchedSession>(s),
                                                           .ctx = app_door_context(app),
                                                           .handle = handle,
                                                           .runtime = app->runtime.relay.get()});
  return BodyResult::none();
}

void add_join_handler(bridge::Dispatcher& d) {
  d.set_entry("join", bridge::EntryKind::kOwnWorker, [](bridge::Request request) {
    AppPtr app = bridge::request_app(request);
    // The relay run time is tested as well, beyond the common entries' checks, because
    // join_session dereferences it.
    if (!app || !app->runtime.session || !app->runtime.relay) return request.fail(kAppNotReady);
    bridge::SyncArgs args(request);
    auto sid = args.take<std::string>("sid");
    auto title = args.take<std::optional<std::string>>("title");
    if (args.fail_if_faulted(request)) return;
    // The closures below can be copied, so the request is shared: each copy answers the same call.
    auto call = std::make_shared<bridge::Request>(std::move(request));
    session_change_strand().post([app, call, sid = std::move(sid), title = std::move(title)](SessionChangeStrand::Done done) {
      auto steps = [app, call, sid, title, done]() mutable {
        BodyResult result = BodyResult::none();
        // A throw becomes the call's error text. Let through, it would skip both the answer and
        // done(), and the turn would not be given up.
        try {
          result = join_session(app, sid, title);
        } catch (const std::exception& e) {
          result = BodyResult::error(e.what());
        }
        // A worker never holds the last reference to App, whose run time it belongs to.
        app.reset();
        call->answer(std::move(result));
        done();
      };
      // The steps run on a worker of the run time, or on the blocking pool without workers.
      if (app->runtime.tasks) {
        (void)app->runtime.tasks->spawn(std::move(steps));
      } else if (!app->runtime.blocking->post(steps)) {
        // The pool was handed a copy of the steps, so call and done are still usable here, and the
        // turn is ended on this path too.
        call->fail("the join could not start");
        done();
      }
    });
  });
}

}  // namespace hv::commands
