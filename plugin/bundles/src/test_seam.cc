// The test flavours' seam: the one extra export "hv_plugin_test_setup"
// takes lines of "key=value" before the host makes an instance:
//   service=HOST          the service host name
//   loopback=HOST:PORT    dial HOST on 127.0.0.1:PORT (repeatable)
//   ca=PATH               trust only the PEM certificates in PATH
//   tokens=memory|keyring where the device token lives (keyring: the system's)
// Every instance made afterwards uses them. Returns false on a line it does
// not read.
#include <memory>
#include <mutex>
#include <sstream>
#include <string>

#include "base/file_io.h"
#include "platform/credentials/memory_credential_store.h"
#include "plugin/bundles/layer_env.h"

namespace {

struct Seam {
  std::mutex mu;
  bool set = false;
  hv::plugin::ServiceNet net;
  bool memory_tokens = false;
  hv::platform::MemoryCredentialStore memory;
};

Seam& seam() {
  static Seam* s = new Seam();  // lives as long as the process: instances may outlive a static's teardown
  return *s;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) bool hv_plugin_test_setup(const char* config) {
  return hv::plugin::guarded(false, [&] {
    hv::plugin::ServiceNet net;
    bool memory_tokens = false;
    std::istringstream lines(config ? config : "");
    std::string line;
    while (std::getline(lines, line)) {
      if (line.empty()) continue;
      const auto eq = line.find('=');
      if (eq == std::string::npos) return false;
      const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
      if (key == "service") {
        net.serviceHost = value;
      } else if (key == "loopback") {
        const auto colon = value.rfind(':');
        if (colon == std::string::npos) return false;
        const int port = std::stoi(value.substr(colon + 1));
        if (port < 1 || port > 65535) return false;
        net.loopbackPorts[value.substr(0, colon)] = static_cast<uint16_t>(port);
      } else if (key == "ca") {
        auto pem = hv::read_file(value, 1 << 20);
        if (!pem) return false;
        net.trustedCaPem = *pem;
      } else if (key == "tokens") {
        if (value != "memory" && value != "keyring") return false;
        memory_tokens = value == "memory";
      } else {
        return false;
      }
    }
    Seam& s = seam();
    std::lock_guard lock(s.mu);
    s.net = std::move(net);
    s.memory_tokens = memory_tokens;
    s.set = true;
    return true;
  });
}

extern "C" bool hv_plugin_test_instance_info(hv::plugin::InstanceInfo* info) {
  Seam& s = seam();
  std::lock_guard lock(s.mu);
  if (!s.set) return false;
  info->engine.net = s.net;
  info->account.net = s.net;
  if (s.memory_tokens) info->account.keyring = &s.memory;
  return true;
}
