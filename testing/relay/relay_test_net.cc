#include "testing/relay/relay_test_net.h"

#include "desktop/relay/src/net_environment.h"

namespace hv::testing {

ScopedRelayNet::ScopedRelayNet(uint16_t port, std::string trusted_ca_pem, std::string domain) {
  auto env = std::make_shared<relay::NetEnvironment>();
  env->service_domain = domain;
  env->trusted_ca_pem = std::move(trusted_ca_pem);
  env->map_target = [port](std::string_view, uint16_t) -> std::optional<relay::DialTarget> {
    return relay::DialTarget{"127.0.0.1", port};
  };
  relay::detail::install_net_environment(std::move(env));
}

ScopedRelayNet::~ScopedRelayNet() { relay::detail::install_net_environment(nullptr); }

std::string test_relay_url(const std::string& path) {
  return std::string("wss://") + kTestRelayHost + path;
}

}  // namespace hv::testing
