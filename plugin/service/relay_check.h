// The plug-in's relay address check: it connects only to relays of the service
// it was built for, over "wss://" on the default port, with a plain path.
// Also the short relay name the connection details show. Pure functions,
// [any] thread.
#pragma once

#include <string>
#include <string_view>

#include "base/service_domain.h"

namespace hv::plugin {

struct ParsedSessionLink;

struct RelayCheck {
  bool ok = false;
  std::string host;
  std::string path;  // begins with "/"
  std::string url;   // "wss://" + host + path; use only when ok
  bool operator==(const RelayCheck&) const = default;
};

// Accepts "wss://" + the service host or a subdomain of it + a path of
// letters, digits, "_", "-", "." and "/"; no port, query, fragment, escape or
// user part, nothing upper case in the host, at most 200 bytes.
RelayCheck checkRelayUrl(std::string_view url, std::string_view serviceHost = kServiceDomain);
bool isRelayUrlAllowed(std::string_view url, std::string_view serviceHost = kServiceDomain);

// Host + "/session/" + the first six characters of the session id + "...";
// empty for a link that did not parse.
std::string relayDisplayName(const ParsedSessionLink& link, std::string_view serviceHost = kServiceDomain);

// The certificate-authority setting that selects the plug-in's trust rule.
std::string osCaFile();

}  // namespace hv::plugin
