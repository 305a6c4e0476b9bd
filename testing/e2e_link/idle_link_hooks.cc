/*
 * Answers each hook at once: credentials are whatever creds holds, both fetches come back empty,
 * and removal reports are dropped.
 */
#include "testing/e2e_link/idle_link_hooks.h"

namespace hv::testing {

std::optional<e2e::E2eCredentials> FixedCredentialsHooks::e2e_credentials() { return creds; }
std::optional<std::string> FixedCredentialsHooks::fetch_e2e_ticket() { return std::nullopt; }
std::optional<std::string> FixedCredentialsHooks::fetch_e2e_statement() { return std::nullopt; }
void FixedCredentialsHooks::report_removed(uint64_t, uint64_t) {}

// Returns at once, whatever the duration.
bool IdlePacer::pause(Clock::Duration) { return false; }
void IdlePacer::stop() {}

}  // namespace hv::testing
