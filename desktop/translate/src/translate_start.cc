/*
 * Starts, replaces and stops the translator that serves the current session.
 * translate_session_start hands the slow work to a thread, where translate_worker stops the old
 * translator, launches the engine if it can, prepares the service client and spawns the new
 * translator. That one is attached to the session first and then recorded in app.running, the slot
 * translate_stop empties. Engine output goes into a shared inbox, from which the hv-tr-events
 * thread serves the translator.
 */
#include "desktop/translate/translate_start.h"

#include <utility>
#include <vector>

#include "base/log.h"
#include "desktop/session/session.h"
#include "desktop/session/voice.h"
#include "desktop/translate/src/engine_link.h"
#include "desktop/translate/src/engine_supervisor.h"
#include "desktop/translate/pack_store.h"
#include "desktop/translate/src/translate_guard.h"
#include "desktop/translate/translate_server.h"
#include "desktop/update/version.h"

namespace hv::translate {
namespace {

// The translator's answers: events to the windows, envelopes to the room
// while the session lives.
class SessionOutput final : public TranslatorOutput {
 public:
  SessionOutput(TranslateApp& app, std::weak_ptr<session::Session> session) : app_(app), session_(std::move(session)) {}
  void tr_line(const TrLine& line) override { tr_line_emit(app_, line); }
  void tr_status(const TrStatus& status) override { tr_status_emit(app_, status); }
  void app_data_send(Bytes envelope) override {
    // The lock keeps the session alive for the length of the call; once the session is gone the
    // envelope is dropped.
    if (auto s = session_.lock()) session::session_send_app_data(*s, envelope);
  }

 private:
  TranslateApp& app_;
  std::weak_ptr<session::Session> session_;
};

// Compares the session objects themselves, not their ids, and gives false when the host has no
// current session.
bool is_current(TranslateHost& host, const std::shared_ptr<session::Session>& session) {
  auto current = host.current_session();
  return current && current->session == session;
}

}  // namespace

void translate_session_start(TranslateApp& app, std::shared_ptr<session::Session> session, std::string sid) {
  (void)app.start_thread("hv-tr-start", [&app, session = std::move(session), sid = std::move(sid)] {
    translate_worker(app, session, sid);
  });
}

void translate_worker(TranslateApp& app, std::shared_ptr<session::Session> session, const std::string& sid) {
  TranslateHost& host = app.host();
  // Comes before the null check, so a call without a session still ends the translator that was
  // running.
  translate_stop(app);
  if (!session) return;
  const TrSettings settings = translate_settings_load(app);
  if (!host.shell()) return;

  // The engine, when the pack and the program are both there.
  std::shared_ptr<TranslatorInbox> events;
  std::shared_ptr<TranslateEngine> engine;
  std::optional<std::string> launch_failed;
  const auto pack = pack_version_check(app);
  const auto program = engine_exe_path(host.program_dir());
  if (pack && program) {
    events = std::make_shared<TranslatorInbox>();
    auto link = translate_engine_launch(*program, packs_dir(app), host.data_dir(), events);
    if (link) {
      std::vector<EngineFile> files;
      for (const auto& f : pack->files) files.push_back({f.path, f.sha256});
      engine = std::make_shared<LocalEngine>(std::move(*link), std::move(files));
    } else {
      log_error(kTranslateLogTarget, "translate engine not started ({}): {}", link.error().first, link.error().second);
      launch_failed = link.error().first;
      events.reset();  // nothing will ever write to it
    }
  }

  ServerTranslateFn server;
  if (auto api = host.api()) {
    // Asks the host for the token at each call instead of keeping the one known at the start.
    auto token = [&host]() -> std::optional<std::string> {
      auto t = host.device_token();
      return t ? std::optional<std::string>(*t) : std::nullopt;
    };
    server = server_translate_fn(
        std::make_shared<service::ServerTranslator>(sid, std::move(api), std::move(token), host.clock()));
  }
  TranslatorStart start{translator_config(settings, std::nullopt),
                        std::make_shared<SessionOutput>(app, session),
                        engine,
                        host.speech(),
                        session::session_dub_queue(*session),
                        std::move(server),
                        update::kProgramVersion,
                        &host.clock()};
  auto spawned = app.spawn_translator(std::move(start));
  if (!spawned) {
    log_error(kTranslateLogTarget, "translator not started: {}", spawned.error());
    if (events) events->close();
    return;
  }
  auto handle = std::make_optional(std::move(*spawned));
  auto sender = handle->sender();
  // Without an engine the translator starts out as no_pack; this message corrects that to
  // sandbox_error or error.
  if (launch_failed) sender->post(EngineDown{*launch_failed});

  // Weak, so that the supervisor and guard threads do not keep a left session alive.
  std::weak_ptr<session::Session> weak = session;
  if (!app.start_thread("hv-tr-events", [events, sender, weak, &app] {
        engine_supervisor_thread(events, sender, weak, app);
      })) {
    if (events) events->close();
  }
  app.muted.with([&](const std::set<uint32_t>& muted) {
    for (uint32_t peer : muted) sender->post(Mute{peer, true});
  });
  session::session_set_translator(*session, sender);

  // Recorded only while the session is still the member's: a translator of a
  // session left meanwhile would keep that session alive.
  std::optional<RunningTranslator> replaced;
  const bool recorded = app.running.with([&](std::optional<RunningTranslator>& r) {
    if (!is_current(host, session)) return false;
    // The old one is moved out because dropping it joins its thread, which then happens after the
    // lock is released. RunningTranslator holds a handle whose move assignment is deleted, hence
    // reset and emplace in place of an assignment.
    if (r) replaced.emplace(std::move(*r));
    r.reset();
    r.emplace(RunningTranslator{std::move(*handle), sender, sid, session, std::nullopt});
    return true;
  });
  if (replaced) {
    session::session_set_translator(*replaced->session, nullptr);
    replaced.reset();
  }
  if (!recorded) {
    // Undoes the attachment made above before the handle goes, since dropping the handle closes
    // the inbox the session would post to.
    session::session_set_translator(*session, nullptr);
    handle.reset();
    return;
  }
  translate_server_apply(app);
  (void)app.start_thread("hv-tr-guard", [weak, &app] { translate_guard_thread(weak, app); });
}

void translate_stop(TranslateApp& app) {
  app.running.with([](std::optional<RunningTranslator>& r) {
    if (!r) return;
    session::session_set_translator(*r->session, nullptr);
    r.reset();  // waits for the translator's thread
  });
  // Mutes end with the translator: the next one takes over only those set after this point.
  app.muted.with([](std::set<uint32_t>& muted) { muted.clear(); });
}

}  // namespace hv::translate
