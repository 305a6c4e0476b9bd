// A test fixture with the service double on loopback and an ApiClient that
// reaches it: its network environment maps the service's host ("hv.test") to
// the double (and every other host of the domain to the relay double, when a
// test starts one) and trusts only the test CA.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <type_traits>

#include "desktop/service/calls/api_client.h"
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
  // The body (as JSON) and the target of the last request the double received.
  nlohmann::json last_body() const { return nlohmann::json::parse(service_->requests().back().body); }
  std::string last_target() const { return service_->requests().back().target; }

  std::unique_ptr<hv::testing::ServiceDouble> service_;
  relay::NetEnvironment net_;
  std::shared_ptr<const ApiClient> client_;
  const std::string token_ = "device-token-1";
};

// The error of a failed call, or nothing when it succeeded.
template <class R>
auto error_of(const R& r) -> std::optional<std::decay_t<decltype(r.error())>> {
  if (r) return std::nullopt;
  return r.error();
}

}  // namespace hv::service::testing
