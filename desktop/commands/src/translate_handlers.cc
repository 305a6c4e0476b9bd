/*
 * Registers the two timed translation commands; each body calls the translate layer with App's
 * translation state and turns the JSON text it gets back into an answer.
 */
#include "desktop/commands/src/translate_handlers.h"

#include <nlohmann/json.hpp>

#include "desktop/bridge/core/sync_args.h"
#include "desktop/commands/src/handler_entry.h"
#include "desktop/translate/translate_server.h"
#include "desktop/translate/translate_view.h"

namespace hv::commands {

void add_translate_handlers(bridge::Dispatcher& d) {
  using bridge::Request;
  using bridge::SyncArgs;

  add_timed(d, "translate_room", [](AppPtr app, Request& request) -> MaybeBody {
    SyncArgs args(request);
    auto sid = args.take<std::string>("sid");
    if (args.fail_if_faulted(request)) return std::nullopt;
    return [app, sid = std::move(sid)] {
      auto room = translate::cmd_translate_room(app->translate_app(), sid);
      if (!room) return bridge::BodyResult::error(room.error());
      // The view comes as JSON text. Parsing it makes the page receive an object; passing the text
      // itself would give a quoted string.
      return bridge::BodyResult::value(nlohmann::json::parse(translate::translate_room_json(*room)));
    };
  });
  add_timed(d, "translate_get", [](AppPtr app, Request&) -> MaybeBody {
    return [app] {
      return bridge::BodyResult::value(
          nlohmann::json::parse(translate::cmd_translate_get(app->translate_app())));
    };
  });
}

}  // namespace hv::commands
