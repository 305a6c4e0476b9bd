// The address policy of the program: it connects only to the service, over a
// secure scheme on port 443. Relay URLs (join data, move messages), QUIC
// addresses and the web addresses the interface opens pass these checks
// first; a refusal is a short text for the caller to log or show. The
// service domain comes from the caller's NetEnvironment. Also the escaping
// of URL query values. Pure functions, [any] thread, never log.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace hv::relay {

struct UrlParts {
  std::string host;  // as written in the URL
  std::string path;  // begins with "/"
  uint16_t port = 0;
  bool secure = false;
  bool operator==(const UrlParts&) const = default;
};

struct HostPort {
  std::string host;  // lower-cased
  uint16_t port = 0;
  bool operator==(const HostPort&) const = default;
};

// A port text: an optional "+" then decimal digits, at most 65535.
std::optional<uint16_t> parse_port(std::string_view text);

// True when `host`, lower-cased, is `service_domain` or a subdomain of it.
bool is_service_host(std::string_view host, std::string_view service_domain);

// Splits and checks `url`; accepts only `secure_scheme` URLs of the service on
// port 443. Refusals: "not a URL", "scheme X not allowed", "bad authority",
// "bad port", "bad path", "host H:P not allowed".
Result<UrlParts, std::string> url_policy_check(std::string_view url, std::string_view secure_scheme,
                                               std::string_view plain_scheme, std::string_view service_domain);

// Checks a QUIC address "host:port": "no port", "bad port", "bad host",
// "quic H:P not allowed".
Result<HostPort, std::string> parse_host_port(std::string_view address, std::string_view service_domain);

// Percent-encodes every byte but the unreserved "A-Z a-z 0-9 - . _ ~".
std::string url_query_escape(std::string_view text);

}  // namespace hv::relay
