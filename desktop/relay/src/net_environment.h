// Where relay connections go: the service domain of the address policy, the
// mapping of a relay host and port to the address actually dialled, and the
// certificates trusted for TLS. The program always uses the shipped form (the
// fixed service domain, normal name resolution, the system trust store);
// only the test seam in testing/relay installs another one.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace hv::relay {

struct DialTarget {
  std::string host;
  uint16_t port = 0;
};

struct NetEnvironment {
  std::string service_domain;
  // Rewrites the host and port to dial; nullopt keeps them.
  std::function<std::optional<DialTarget>(std::string_view host, uint16_t port)> map_target;
  // PEM certificates trusted in place of the system store; empty keeps the store.
  std::string trusted_ca_pem;
};

// The service domain in force. [any]
std::string service_domain();
// The environment in force: the installed one, else the shipped defaults. [any]
std::shared_ptr<const NetEnvironment> net_environment();

namespace detail {
// Installs (or with nullptr removes) an environment. Called only by the test seam.
void install_net_environment(std::shared_ptr<const NetEnvironment> env);
}  // namespace detail

}  // namespace hv::relay
