// A link whose room has a group, for the fuzz targets: one member on a fake
// clock, welcomed with an "e2e" object and two present peers.
#pragma once

#include <nlohmann/json.hpp>

#include "desktop/session/e2e_link/e2e_link.h"
#include "testing/e2e/test_signer.h"
#include "testing/e2e_link/idle_link_hooks.h"
#include "testing/fake_clock.h"
#include "testing/temp_dir.h"

namespace hv::e2e::fuzzing {

inline E2eLink& joined_link() {
  static hv::testing::FakeClock clock;
  static hv::testing::TempDir dir;
  static hv::testing::TestSigner signer;
  static const hv::testing::TestDevice device = hv::testing::test_device(1, 1);
  static std::shared_ptr<E2eLink> link = [] {
    auto hooks = std::make_shared<hv::testing::FixedCredentialsHooks>();
    hooks->creds = E2eCredentials{.ticket = signer.ticket(device)};
    auto l = e2e_link_new({.sid = "S1", .data_dir = dir.path(), .hooks = hooks, .device_id = device.did,
                           .device_seed = device.key.seed(), .clock = &clock,
                           .pacer = std::make_shared<hv::testing::IdlePacer>()},
                          signer.site_keys());
    l->join({{"e2e", nlohmann::json::object()}}, {{1, 1}, {2, 2}});
    return l;
  }();
  return *link;
}

}  // namespace hv::e2e::fuzzing
