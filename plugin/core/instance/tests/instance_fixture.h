// One HalvernSession on the test's own clock, keyring and folders: the
// engine runs no thread (tests drive it), the service and relay are an
// unreachable loopback port, and APPDATA and HOME point into a temp folder.
#pragma once

#include <chrono>
#include <memory>

#include "platform/credentials/memory_credential_store.h"
#include "plugin/core/instance/halvern_session.h"
#include "plugin/core/instance/tests/env_scope.h"
#include "testing/fake_clock.h"
#include "testing/temp_dir.h"

namespace hv::plugin {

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
        AccountEnv{&clock_, &keyring_, net, std::chrono::milliseconds(1), std::chrono::milliseconds(5000)}};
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
