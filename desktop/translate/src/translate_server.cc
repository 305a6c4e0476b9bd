/*
 * Links the translator to the service's translation: it settles whether the server may be used for
 * a room and runs the single translation requests. Both are written as bodies for worker threads,
 * and their outcome reaches the translator as a posted message. Reading a room's state, by
 * contrast, hands the answer or an error text straight back to the caller.
 */
#include "desktop/translate/translate_server.h"

#include <nlohmann/json.hpp>

namespace hv::translate {

void translate_server_apply(TranslateApp& app) {
  struct Consent {
    std::shared_ptr<TranslatorSender> sender;
    std::string sid;
    bool server = false;
  };
  // The running translator's lock first, the settings cache's inside it.
  auto consent = app.running.with([&](const std::optional<RunningTranslator>& r) -> std::optional<Consent> {
    if (!r) return std::nullopt;
    // An override of false also wins; the stored quality is read only when the session has none.
    const bool server = r->server_override ? *r->server_override : translate_settings_load(app).quality == "server";
    return Consent{r->sender, r->session_id, server};
  });
  // What the thread needs has been copied out, so the service is called with neither lock held.
  if (!consent) return;
  (void)app.start_thread("hv-tr-consent", [&app, c = std::move(*consent)] {
    translate_server_thread(c.sender, c.sid, app, c.server);
  });
}

void translate_server_thread(std::shared_ptr<TranslatorSender> translator, const std::string& sid, TranslateApp& app,
                             bool server) {
  auto token = app.host().device_token();
  if (!token) return;
  const auto api = app.host().api();
  if (!api) {
    translator->post(ServerState{kServerUnreachableNote, false});
    return;
  }
  auto room = service::api_translate_room_set(*api, *token, sid, server);
  if (room) {
    // Both are needed: switching off in a room where the service allows translation still yields
    // false.
    translator->post(ServerState{room->reason, server && room->allowed});
  } else {
    translator->post(ServerState{kServerUnreachableNote, false});
  }
}

Result<service::TranslateRoom, std::string> cmd_translate_room(TranslateApp& app, std::string_view sid) {
  auto token = app.host().device_token();
  if (!token) return Unexpected(std::string("signed_out"));
  const auto api = app.host().api();
  if (!api) return Unexpected(service::api_error_display(service::ApiError::network("no service client"), ""));
  auto room = service::api_translate_room_get(*api, *token, sid);
  if (!room) return Unexpected(service::api_error_display(room.error(), api->service_host()));
  return std::move(*room);
}

std::string translate_room_json(const service::TranslateRoom& room) {
  // nlohmann's object keeps its keys sorted.
  return nlohmann::json{{"server_uids", room.server_uids},
                        {"stranger", room.stranger},
                        {"allowed", room.allowed},
                        {"reason", room.reason}}
      .dump();
}

ServerTranslateFn server_translate_fn(std::shared_ptr<service::ServerTranslator> server) {
  // The closure shares ownership, so the server translator lives at least as long as the function
  // does.
  return [server = std::move(server)](const service::TranslateRequest& request) {
    return server->server_translate(request);
  };
}

void tr_server_thread(std::shared_ptr<TranslatorSender> translator, const ServerTranslateFn& server,
                      ServerRequest request) {
  auto answer = server(request.request);
  // The text is moved out only here, after the call has used it.
  ServerResult result{std::move(request.request.text), request.seq, std::nullopt};
  // On failure `translations` stays empty and the result is posted anyway; on_server_result then
  // sends nothing.
  if (answer) {
    std::vector<ServerTranslation> translations;
    for (auto& [lang, text] : *answer) translations.push_back({std::move(lang), std::move(text)});
    result.translations = std::move(translations);
  }
  translator->post(std::move(result));
}

}  // namespace hv::translate
