#include "desktop/shell/services_standin.h"

#include "desktop/session/ports/sound_share.h"
#include "desktop/session/ports/translator.h"
#include "desktop/session/session.h"
#include "desktop/session/voice.h"

namespace hv::shell {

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
