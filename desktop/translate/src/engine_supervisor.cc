/*
 * Alternates between two phases: it passes on messages from the current engine's inbox until
 * EngineEnd, then waits, checks that an engine is still wanted and launches one with a fresh
 * inbox. The new engine reaches the translator as an EngineUp message, through the same sender as
 * the events. Every return closes the inbox being read, by way of ReadEnd.
 */
#include "desktop/translate/src/engine_supervisor.h"

#include "base/log.h"
#include "desktop/translate/src/engine_link.h"
#include "desktop/translate/pack_store.h"

namespace hv::translate {
namespace {

// Closes the inbox being read when the supervisor lets go of it.
struct ReadEnd {
  std::shared_ptr<TranslatorInbox> inbox;
  ~ReadEnd() {
    if (inbox) inbox->close();
  }
  void replace(std::shared_ptr<TranslatorInbox> next) {
    if (inbox) inbox->close();
    inbox = std::move(next);
  }
};

}  // namespace

void engine_supervisor_thread(std::shared_ptr<TranslatorInbox> events, std::shared_ptr<TranslatorSender> translator,
                              std::weak_ptr<session::Session> session, TranslateApp& app) {
  TranslateHost& host = app.host();
  ReadEnd current{std::move(events)};
  auto last_start = host.clock().now();
  int restarts = 0;
  for (;;) {
    // Forward until the engine's output ends.
    while (current.inbox) {
      auto msg = current.inbox->receive_until(std::chrono::steady_clock::time_point::max());
      if (!msg) break;  // nobody can send any more
      // Worked out before the post, which moves the message away. EngineEnd itself is passed on
      // too, so the translator learns that the engine stopped.
      const bool ended = std::holds_alternative<EngineOutput>(*msg) &&
                         std::holds_alternative<EngineEnd>(std::get<EngineOutput>(*msg).event);
      if (!translator->post(std::move(*msg))) return;
      if (ended) break;
    }
    if (restarts == kEngineRestartsMax) {
      log_warn(kTranslateLogTarget, "translate engine stopped {} times: not restarted again in this session",
               restarts);
      return;
    }
    ++restarts;
    const auto since = host.clock().now() - last_start;
    // Sleeps only for what is left of the gap: an engine that ran for 10 s is restarted after 20 s
    // more, one that ran for 30 s at once.
    if (since < kEngineRestartGap) host.sleep(kEngineRestartGap - since);
    // Looked up after the sleep, as the session may have ended or been replaced meanwhile.
    auto live = session.lock();
    if (!live || !app.running.with([&](const std::optional<RunningTranslator>& r) { return r && r->session == live; })) {
      return;
    }
    // Let go before the launch and the next round of forwarding, so that this thread does not keep
    // the session alive.
    live.reset();
    const auto pack = pack_version_check(app);
    const auto program = engine_exe_path(host.program_dir());
    if (!pack || !program) return;
    auto next = std::make_shared<TranslatorInbox>();
    auto link = translate_engine_launch(*program, packs_dir(app), host.data_dir(), next);
    if (!link) {
      log_error(kTranslateLogTarget, "translate engine not restarted ({}): {}", link.error().first,
                link.error().second);
      translator->post(EngineDown{link.error().first});
      return;
    }
    log_info(kTranslateLogTarget, "translate engine restarted ({})", restarts);
    std::vector<EngineFile> files;
    for (const auto& f : pack->files) files.push_back({f.path, f.sha256});
    current.replace(std::move(next));
    if (!translator->post(EngineUp{std::make_shared<LocalEngine>(std::move(*link), std::move(files))})) return;
    last_start = host.clock().now();
  }
}

}  // namespace hv::translate
