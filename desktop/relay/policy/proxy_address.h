// The relay link's HTTP proxy setting read into the host and port to tunnel
// through: "host:port" or "[v6 address]:port", with "http://" in front any
// number of times and "/" at the end allowed. The link speaks plain HTTP
// CONNECT and sends no proxy credentials, so another scheme or a user part
// is refused rather than passed on as a host name. Pure, [any] thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace hv::relay {

struct ProxyAddress {
  std::string host;  // a name or an address literal, without brackets
  uint16_t port = 0;
  bool operator==(const ProxyAddress&) const = default;
};

// The proxy to dial, or why not: "bad proxy address", "scheme S not
// supported" (S lower-cased), "credentials not supported". A refusal never
// repeats the user part or the host of the text.
Result<ProxyAddress, std::string> parse_proxy_address(std::string_view text);

}  // namespace hv::relay
