#include "desktop/service/tests/service_fixture.h"

#include "desktop/relay/src/net_environment.h"

namespace hv::service::testing {

void ServiceTest::SetUp() {
  service_ = std::make_unique<hv::testing::ServiceDouble>();
  const uint16_t port = service_->port();
  auto env = std::make_shared<relay::NetEnvironment>();
  env->service_domain = "halvern.app";
  env->map_target = [port](std::string_view, uint16_t) { return relay::DialTarget{"127.0.0.1", port}; };
  env->trusted_ca_pem = hv::testing::TestCa::shared().cert_pem();
  relay::detail::install_net_environment(std::move(env));
  client_ = *ApiClient::create("https://halvern.app");
}

void ServiceTest::TearDown() {
  client_.reset();
  service_.reset();
  relay::detail::install_net_environment(nullptr);
}

std::shared_ptr<const ApiClient> ServiceTest::client_with_limit(std::chrono::milliseconds limit) {
  return *ApiClient::create("https://halvern.app", ApiClientOptions{limit});
}

}  // namespace hv::service::testing
