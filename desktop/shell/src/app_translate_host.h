// What live translation reaches of App: the shell, the service client, the
// device token, the current session and the folders and clock of the program.
// Holds App by reference; App owns it and outlives every translation thread.
#pragma once

#include "desktop/translate/translate_app.h"

namespace hv::shell {

class App;

class AppTranslateHost final : public translate::TranslateHost {
 public:
  explicit AppTranslateHost(App& app) : app_(app) {}

  std::shared_ptr<platform::ShellApp> shell() override;
  std::shared_ptr<const service::ApiClient> api() override;
  Result<std::string, std::string> device_token() override;
  std::optional<translate::CurrentTrSession> current_session() override;
  std::filesystem::path data_dir() override;
  std::filesystem::path local_data_dir() override;
  std::filesystem::path program_dir() override;
  std::optional<update::SshPublicKey> pack_key() override;
  std::shared_ptr<video::SpeechSynth> speech() override;
  Clock& clock() override;
  void sleep(Clock::Duration d) override;

 private:
  App& app_;
};

}  // namespace hv::shell
