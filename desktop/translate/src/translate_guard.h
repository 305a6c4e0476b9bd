// The strain guard of a running translation, body of "hv-tr-guard": once a
// second, while the session is the running translation's, it reads the
// audio worker's late-tick counter and tells the translator when it becomes
// strained or calm again. Ends by itself once the translation is gone. [worker]
#pragma once

#include <memory>

#include "desktop/translate/translate_app.h"

namespace hv::translate {

void translate_guard_thread(std::weak_ptr<session::Session> session, TranslateApp& app);

}  // namespace hv::translate
