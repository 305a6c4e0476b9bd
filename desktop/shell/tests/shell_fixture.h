// Fixtures of the shell's tests: a fresh data folder ("APPDATA" pointing at a
// temporary folder for the test's length) and an App over in-memory and fake
// platform layers, with no run time unless the test builds one.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "desktop/shell/app.h"
#include "platform/credentials/memory/memory_credential_store.h"
#include "platform/keys/fake_key_state.h"
#include "testing/temp_dir.h"

namespace hv::shell::testing {

// Points "APPDATA" (and HOME) at a temporary folder; restores them when destroyed.
class DataFolder {
 public:
  DataFolder();
  ~DataFolder();
  DataFolder(const DataFolder&) = delete;
  DataFolder& operator=(const DataFolder&) = delete;
  // The per-user data folder inside it (not created).
  std::filesystem::path data() const;
  const std::filesystem::path& root() const { return tmp_.path(); }

 private:
  hv::testing::TempDir tmp_;
  std::optional<std::string> old_appdata_, old_home_;
};

struct TestApp {
  std::shared_ptr<platform::MemoryCredentialStore> store = std::make_shared<platform::MemoryCredentialStore>();
  std::shared_ptr<platform::FakeKeys> keys = std::make_shared<platform::FakeKeys>();
  std::shared_ptr<App> app;
};

// An App with default settings (or `settings`), no service client, no run time.
TestApp make_test_app(std::optional<Settings> settings = std::nullopt);

}  // namespace hv::shell::testing
