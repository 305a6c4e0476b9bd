// A test fixture with the service double on loopback and an ApiClient that
// reaches it: its network environment maps the service's host ("hv.test") to
// the double (and every other host of the domain to the relay double, when a
// test starts one) and trusts only the test CA.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "desktop/service/api_client.h"
#include "testing/relay/test_ca.h"
#include "testing/service/service_double.h"
#include "testing/service/service_test_net.h"

namespace hv::service::testing {

inline constexpr const char* kDomain = "hv.test";
inline constexpr const char* kBase = "https://hv.test";

class ServiceTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Points every host of the domain but the service's at `relay_port`, and
  // makes `client_` anew in that environment.
  void route_relays_to(uint16_t relay_port);
  // A client with a tighter api-agent limit, for time-out tests.
  std::shared_ptr<const ApiClient> client_with_limit(std::chrono::milliseconds limit);
  static const hv::testing::TestCa& ca();

  std::unique_ptr<hv::testing::ServiceDouble> service_;
  relay::NetEnvironment net_;
  std::shared_ptr<const ApiClient> client_;
  const std::string token_ = "device-token-1";
};

}  // namespace hv::service::testing
