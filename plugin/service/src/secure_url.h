// The addresses the plug-in dials: scheme "://" host [":" port] target, with
// port 443 by default and "/" for an empty target (the query is kept). No
// user part, blank or byte outside printable ASCII is accepted.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace hv::plugin {

struct SecureUrl {
  std::string host;
  uint16_t port = 443;
  std::string target;
  bool operator==(const SecureUrl&) const = default;
};

// `scheme` is "wss" or "https".
std::optional<SecureUrl> parseSecureUrl(std::string_view url, std::string_view scheme);

}  // namespace hv::plugin
