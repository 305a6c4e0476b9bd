#include "testing/service/service_test_net.h"

#include "desktop/relay/src/net_environment.h"

namespace hv::testing {

ScopedServiceNet::ScopedServiceNet(std::string domain, uint16_t service_port, uint16_t relay_port,
                                   std::string trusted_ca_pem) {
  auto env = std::make_shared<relay::NetEnvironment>();
  env->service_domain = domain;
  env->trusted_ca_pem = std::move(trusted_ca_pem);
  env->map_target = [domain, service_port, relay_port](std::string_view host,
                                                      uint16_t) -> std::optional<relay::DialTarget> {
    return relay::DialTarget{"127.0.0.1", host == domain ? service_port : relay_port};
  };
  relay::detail::install_net_environment(std::move(env));
}

ScopedServiceNet::~ScopedServiceNet() { relay::detail::install_net_environment(nullptr); }

}  // namespace hv::testing
