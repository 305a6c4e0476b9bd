// Service hooks that hand out fixed credentials and fetch nothing, and a
// refresh pacer that never waits: for links that fuzz targets and benchmarks
// drive by hand.
#pragma once

#include <optional>
#include <string>

#include "desktop/session/e2e_link/e2e_link.h"

namespace hv::testing {

struct FixedCredentialsHooks final : e2e::E2eServiceHooks {
  std::optional<e2e::E2eCredentials> creds;
  std::optional<e2e::E2eCredentials> e2e_credentials() override;
  std::optional<std::string> fetch_e2e_ticket() override;
  std::optional<std::string> fetch_e2e_statement() override;
  void report_removed(uint64_t, uint64_t) override;
};

struct IdlePacer final : e2e::RefreshPacer {
  bool pause(Clock::Duration) override;
  void stop() override;
};

}  // namespace hv::testing
