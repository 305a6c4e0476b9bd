/*
 * Gives each test a fresh service double and a client whose environment leads to it.
 */
#include "testing/service_fixture/service_fixture.h"

namespace hv::service::testing {

const hv::testing::TestCa& ServiceTest::ca() {
  // Made on first use and shared by later tests.
  static const hv::testing::TestCa ca;
  return ca;
}

void ServiceTest::SetUp() {
  service_ = std::make_unique<hv::testing::ServiceDouble>(ca(), kDomain);
  route_relays_to(0);
}

void ServiceTest::route_relays_to(uint16_t relay_port) {
  net_ = hv::testing::service_test_net(kDomain, service_->port(), relay_port, ca().ca_pem());
  client_ = *ApiClient::create(kBase, net_);
}

void ServiceTest::TearDown() {
  // The client goes first, since the double's destructor waits for its connection threads.
  client_.reset();
  service_.reset();
}

std::shared_ptr<const ApiClient> ServiceTest::client_with_limit(std::chrono::milliseconds limit) {
  return *ApiClient::create(kBase, net_, ApiClientOptions{limit});
}

}  // namespace hv::service::testing
