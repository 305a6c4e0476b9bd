/*
 * Forwards translation start and stop to the translate module, passing what translate_app returns
 * in place of App itself.
 */
#include "desktop/shell/session_translation.h"

#include "desktop/translate/translate_start.h"

namespace hv::shell {

void translate_stop(App& app) { translate::translate_stop(app.translate_app()); }

void translate_session_start(App& app, std::shared_ptr<session::Session> session, std::string sid) {
  translate::translate_session_start(app.translate_app(), std::move(session), std::move(sid));
}

}  // namespace hv::shell
