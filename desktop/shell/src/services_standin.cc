/*
 * Provides the translation entry points where starting does nothing and stopping only detaches a
 * translator from the session.
 */
#include "desktop/shell/services_standin.h"

#include "desktop/session/ports/translator.h"
#include "desktop/session/session.h"
#include "desktop/session/voice.h"

namespace hv::shell {

void translate_stop(App& app) {
  // Taking the state out of its slot lets a repeated stop return early.
  TranslationState state = app.translation.take();
  if (!state.translator) return;
  if (auto s = app.session.get()) session::session_set_translator(*s, nullptr);
}

void translate_session_start(App&, std::shared_ptr<session::Session>, std::string) {}

}  // namespace hv::shell
