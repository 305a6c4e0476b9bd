#include "desktop/shell/services_standin.h"

#include "desktop/session/ports/sound_share.h"
#include "desktop/session/ports/translator.h"
#include "desktop/session/session.h"
#include "desktop/session/voice.h"

namespace hv::shell {

void diag_thread(std::shared_ptr<App>) {}

std::optional<DiagContext> diag_context(App&) { return std::nullopt; }

void diag_upload_loop(App&, const DiagContext&) {}

bool apply_window_glass(platform::ShellWindow&, bool) { return false; }

bool create_snap_overlay(platform::ShellApp&, uint64_t) { return false; }

void update_check_start(std::shared_ptr<App>) {}

void update_memory_thread(bool) {}

void sound_share_teardown(App& app) {
  std::vector<std::shared_ptr<session::SoundCapture>> captures = app.sound_captures.take();
  app.sound_share.set(nullptr);
  if (auto s = app.session.get()) session::session_stop_sound_share(*s);
  captures.clear();
}

void translate_stop(App& app) {
  TranslationState state = app.translation.take();
  if (!state.translator) return;
  if (auto s = app.session.get()) session::session_set_translator(*s, nullptr);
}

}  // namespace hv::shell
