/*
 * Starts a service double for each test, routes the domain to it and then creates the client. The
 * double comes first because the routing step reads its port.
 */
#include "desktop/service/tests/service_fixture.h"

namespace hv::service::testing {

const hv::testing::TestCa& ServiceTest::ca() {
  // Built on first use, then shared by later tests in the process.
  static const hv::testing::TestCa ca;
  return ca;
}

void ServiceTest::SetUp() {
  service_ = std::make_unique<hv::testing::ServiceDouble>(ca(), kDomain);
  route_relays_to(0);
  client_ = *ApiClient::create(kBase);
}

void ServiceTest::route_relays_to(uint16_t relay_port) {
  net_.reset();
  net_ = std::make_unique<hv::testing::ScopedServiceNet>(kDomain, service_->port(), relay_port, ca().ca_pem());
}

void ServiceTest::TearDown() {
  client_.reset();
  service_.reset();
  net_.reset();
}

std::shared_ptr<const ApiClient> ServiceTest::client_with_limit(std::chrono::milliseconds limit) {
  return *ApiClient::create(kBase, ApiClientOptions{limit});
}

}  // namespace hv::service::testing
