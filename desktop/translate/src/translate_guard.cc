/*
 * Polls the audio gap counter once a second and posts only changes of strain to the running
 * translator.
 */
#include "desktop/translate/src/translate_guard.h"

#include "desktop/audio/audio_globals.h"
#include "desktop/translate/rules/strain_guard.h"

namespace hv::translate {

void translate_guard_thread(std::weak_ptr<session::Session> session, TranslateApp& app) {
  TranslateHost& host = app.host();
  StrainGuard guard = strain_guard_start(audio::RENDER_GAPS.load(), host.clock().now());
  for (;;) {
    host.sleep(std::chrono::seconds(1));
    auto live = session.lock();
    if (!live) return;
    auto sender = app.running.with([&](const std::optional<RunningTranslator>& r) -> std::shared_ptr<TranslatorSender> {
      return r && r->session == live ? r->sender : nullptr;
    });
    // Released before the next sleep, so the guard does not keep the session alive; the weak
    // pointer is how it notices the end.
    live.reset();
    if (!sender) return;
    const StrainChange change = strain_check(guard, audio::RENDER_GAPS.load(), host.clock().now());
    if (change != StrainChange::kNone) sender->post(Strained{change == StrainChange::kOn});
  }
}

}  // namespace hv::translate
