/*
 * Gives live translation its view of App by forwarding each call to App's slots, its ports or the
 * program's folders. Nothing is cached, so each answer is the state at the time of the call.
 */
#include "desktop/shell/src/app_translate_host.h"

#include "base/env.h"
#include "desktop/shell/app.h"

namespace hv::shell {

std::shared_ptr<platform::ShellApp> AppTranslateHost::shell() { return app_.handle(); }

std::shared_ptr<const service::ApiClient> AppTranslateHost::api() { return app_.api; }

Result<std::string, std::string> AppTranslateHost::device_token() { return app_device_token(app_); }

std::optional<translate::CurrentTrSession> AppTranslateHost::current_session() {
  std::optional<CurrentSession> current = app_.current_session.get();
  if (!current) return std::nullopt;
  // The sid and the session come from separate slots, so the session may be null here.
  return translate::CurrentTrSession{current->sid, app_.session.get()};
}

std::filesystem::path AppTranslateHost::data_dir() { return app_data_dir(); }

std::filesystem::path AppTranslateHost::local_data_dir() { return hv::local_data_dir(); }

// Empty when the program's own path is empty.
std::filesystem::path AppTranslateHost::program_dir() { return app_.ports.program.parent_path(); }

std::optional<update::SshPublicKey> AppTranslateHost::pack_key() { return app_.ports.pack_key; }

std::shared_ptr<video::SpeechSynth> AppTranslateHost::speech() { return app_.ports.speech; }

Clock& AppTranslateHost::clock() { return *app_.ports.clock; }

void AppTranslateHost::sleep(Clock::Duration d) { app_.ports.sleep(d); }

}  // namespace hv::shell
