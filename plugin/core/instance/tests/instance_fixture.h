// One HalvernSession on the test's own clock, keyring and folders: the
// engine runs no thread (tests drive it), the service and relay are an
// unreachable loopback port, and APPDATA and HOME point into a temp folder.
#pragma once

#include <chrono>
#include <memory>
#include <thread>

#include "platform/credentials/memory/memory_credential_store.h"
#include "plugin/core/instance/halvern_session.h"
#include "plugin/core/instance/tests/env_scope.h"
#include "testing/fake_clock.h"
#include "testing/notifier.h"
#include "testing/temp_dir.h"

namespace hv::plugin {

// Spins (yielding) until `done` holds; the bound only ends a broken test.
template <typename Pred>
[[nodiscard]] bool settles(Pred done) {
  const auto end = std::chrono::steady_clock::now() + testing::kWaitBound;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::yield();
  }
  return true;
}

class InstanceFixture {
 public:
  InstanceFixture() {
    env_.set("APPDATA", dir_.path().string());
    env_.set("HOME", dir_.path().string());
    plugin_ = std::make_unique<HalvernSession>(info());
  }

  InstanceInfo info() {
    ServiceNet net{"hv.test", {{"hv.test", 1}, {"relay1.hv.test", 1}}, ""};
    return InstanceInfo{
        EngineEnvironment{.clock = clock_, .net = net, .dataDir = dir_.path(), .startThread = false},
        AccountEnv{&clock_, &keyring_, net, std::chrono::milliseconds(1)}};
  }

  HalvernSession& plugin() { return *plugin_; }

 protected:
  testing::FakeClock clock_;
  platform::MemoryCredentialStore keyring_;
  testing::TempDir dir_;
  EnvScope env_;
  std::unique_ptr<HalvernSession> plugin_;
};

}  // namespace hv::plugin
