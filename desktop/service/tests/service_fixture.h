// A test fixture with the service double on loopback and an ApiClient that
// reaches it: the network environment maps the service's host to the double
// and trusts the test CA.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "desktop/service/api_client.h"
#include "testing/service/service_double.h"

namespace hv::service::testing {

class ServiceTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // A client with a tighter api-agent limit, for time-out tests.
  std::shared_ptr<const ApiClient> client_with_limit(std::chrono::milliseconds limit);

  std::unique_ptr<hv::testing::ServiceDouble> service_;
  std::shared_ptr<const ApiClient> client_;
  const std::string token_ = "device-token-1";
};

}  // namespace hv::service::testing
