// The engine supervisor, body of "hv-tr-events": forwards the engine's
// events to the translator and, when the engine has stopped, starts it
// again in its sandbox, at most three times a session and 30 s apart. [worker]
#pragma once

#include <memory>

#include "desktop/translate/translate_app.h"
#include "desktop/translate/src/translator_handle.h"
#include "desktop/translate/src/translator_inbox.h"

namespace hv::translate {

inline constexpr const char* kTranslateLogTarget = "HalvernSession::translate";
inline constexpr int kEngineRestartsMax = 3;
inline constexpr std::chrono::seconds kEngineRestartGap{30};

// `events` is the running engine's output (none when no engine was started).
// Ends when the translator's inbox closes, the session is gone or no longer
// the running translation's, the pack or program is missing, a restart
// fails, or after the third restart; the inbox it reads is closed then, so
// the engine's reader stops with it.
void engine_supervisor_thread(std::shared_ptr<TranslatorInbox> events, std::shared_ptr<TranslatorSender> translator,
                              std::weak_ptr<session::Session> session, TranslateApp& app);

}  // namespace hv::translate
