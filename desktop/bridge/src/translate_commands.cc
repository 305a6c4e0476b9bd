// The translation panel's commands: settings, muting and the language pack.
// None needs a session; a running translator is updated when there is one.
#include <nlohmann/json.hpp>

#include "desktop/bridge/core/record_readers.h"
#include "desktop/bridge/src/app_entry.h"
#include "desktop/bridge/sync_commands.h"
#include "desktop/translate/translate_view.h"

namespace hv::bridge {
namespace {

// The two commands that change what the panel shows answer the new view.
BodyResult view_answer(const std::string& view) { return BodyResult::value(nlohmann::json::parse(view)); }

}  // namespace

void add_translate_commands(Dispatcher& dispatcher) {
  const EntryGroup d(dispatcher, EntryKind::kSyncFrame);
  d.set_entry("translate_set", app_entry([](shell::App& app, SyncArgs& args) {
                const auto patch = args.take_with("patch", tr_patch_read);
                if (!args.ok()) return BodyResult::none();
                return view_answer(translate::cmd_translate_set(app.translate_app(), patch));
              }));
  d.set_entry("translate_mute", app_entry([](shell::App& app, SyncArgs& args) {
                const auto peer = args.take<uint32_t>("peer");
                const auto muted = args.take<bool>("muted");
                if (args.ok()) translate::cmd_translate_mute(app.translate_app(), peer, muted);
                return BodyResult::none();
              }));
  d.set_entry("translate_pack_download", app_entry([](shell::App& app, SyncArgs&) {
                return from_status(translate::cmd_translate_pack_download(app.translate_app()));
              }));
  d.set_entry("translate_pack_cancel", app_entry([](shell::App& app, SyncArgs&) {
                translate::cmd_translate_pack_cancel(app.translate_app());
                return BodyResult::none();
              }));
  d.set_entry("translate_pack_remove", app_entry([](shell::App& app, SyncArgs&) {
                return view_answer(translate::cmd_translate_pack_remove(app.translate_app()));
              }));
}

}  // namespace hv::bridge
