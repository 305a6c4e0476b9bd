// NetEnvironment: where the program's connections go and whom they trust --
// the service domain of the address policy, a mapping of the host and port
// to dial, the certificates trusted for TLS and whether the service client
// takes a proxy from the usual environment variables. A plain value: the
// relay run time and the service client are each given one when they are
// made and keep their copy; nothing here is process-wide. The program uses
// shipped_net_environment(); tests build their own (testing/relay).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/service_domain.h"

namespace hv::relay {

// The registered domain of the service; compared case-insensitively.
using ::hv::kServiceDomain;

struct DialTarget {
  std::string host;
  uint16_t port = 0;
  bool operator==(const DialTarget&) const = default;
};

struct NetEnvironment {
  // The service and its subdomains pass the address policy; empty passes nothing.
  std::string service_domain;
  // Asked before every name lookup (relay, proxy, QUIC and service
  // connections); nullopt, or no function, dials the host and port as given.
  // Called on the connecting thread: keep it thread-safe.
  std::function<std::optional<DialTarget>(std::string_view host, uint16_t port)> map_target;
  // PEM certificates trusted in place of the system store; empty keeps the store.
  std::string trusted_ca_pem;
  // The service client's HTTP agents take a proxy from "ALL_PROXY",
  // "HTTPS_PROXY", "HTTP_PROXY" (and their lower-case forms) when true, and
  // connect directly when false. The relay link's proxy is a setting of its own.
  bool system_proxy = true;

  // The host and port to dial for `host`:`port`. [any]
  DialTarget dial_target(std::string_view host, uint16_t port) const {
    if (map_target) {
      if (auto t = map_target(host, port)) return std::move(*t);
    }
    return DialTarget{std::string(host), port};
  }
  // "https://" and the service domain: the service's base address.
  std::string service_base_address() const { return "https://" + service_domain; }
};

// The program's environment: the fixed service domain, real name resolution,
// the system trust store and the usual proxy variables.
inline NetEnvironment shipped_net_environment() {
  return NetEnvironment{std::string(kServiceDomain), nullptr, {}, true};
}

}  // namespace hv::relay
