// Server translation, the desktop side: telling the service whether the
// member wants the running session translated by it (thread "hv-tr-consent",
// the answer goes to the translator), the room's translation-server state for
// the interface, and one server-translation call for the translator (thread
// "hv-tr-server"). The calls themselves are the service client's. [worker]
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"
#include "desktop/service/calls/translate_calls.h"
#include "desktop/translate/translate_app.h"

namespace hv::translate {

inline constexpr const char* kServerUnreachableNote =
    "No connection to the translation server - translating on this device.";

// The running session's choice: its override when set, else whether the
// stored quality is "server". Starts "hv-tr-consent" with it; does nothing
// while no translator runs.
void translate_server_apply(TranslateApp& app);

// Sets the room's choice on the service and tells the translator the
// outcome; signed out: tells it nothing.
void translate_server_thread(std::shared_ptr<TranslatorSender> translator, const std::string& sid, TranslateApp& app,
                             bool server);

// The room's translation-server state; "signed_out" without a device token,
// else the service error's text form.
Result<service::TranslateRoom, std::string> cmd_translate_room(TranslateApp& app, std::string_view sid);
// {"allowed","reason","server_uids","stranger"}.
std::string translate_room_json(const service::TranslateRoom& room);

// One line the translator wants translated by the service, and its number.
struct ServerRequest {
  service::TranslateRequest request;
  uint32_t seq = 0;
};

// One call of the server translator; its outcome goes back to the
// translator as ServerResult (dropped once the translator is gone).
void tr_server_thread(std::shared_ptr<TranslatorSender> translator, const ServerTranslateFn& server,
                      ServerRequest request);

// The service client's translation as the translator calls it.
ServerTranslateFn server_translate_fn(std::shared_ptr<service::ServerTranslator> server);

}  // namespace hv::translate
