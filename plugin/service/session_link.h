// Session links: the one text by which the plug-in joins a session. A link
// names the relay's WebSocket address and carries the session token; reading
// it also opens the token's claims (session id, expiry, end-to-end flag).
// Also the session id rule, the percent-encoding of one query value and the
// computer name shown when pairing. Free functions without shared state,
// [any] thread; none throws.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/service_domain.h"

namespace hv::plugin {

// The members of a token's claims object that the plug-in reads.
struct SessionTokenClaims {
  std::string sid;
  std::string name;
  int64_t uid = 0;
  int64_t exp = 0;  // seconds since 1970; 0 for none
  bool e2e = false;
  int32_t v = 0;
  bool operator==(const SessionTokenClaims&) const = default;
};

struct ParsedSessionLink {
  bool ok = false;
  std::string error;  // a text for people; empty on success
  std::string relay;  // the relay address as the check rebuilt it, or the default one
  std::string token;  // set only on success
  std::string sid;
  std::string name;
  int64_t uid = 0;
  int64_t exp = 0;
  bool e2e = false;
  bool operator==(const ParsedSessionLink&) const = default;
};

inline constexpr std::string_view kSessionLinkPrefix = "halvern-session://join?relay=";

// "wss://" + the service host + "/session/ws".
std::string defaultRelayUrl(std::string_view serviceHost = kServiceDomain);

// 22 characters of A-Z, a-z, 0-9, "-" and "_".
bool isValidSessionId(std::string_view sid);

// Percent-encodes every byte but letters, digits and "-", ".", "_", "~", with upper-case hex.
std::string urlEncode(std::string_view text);

// The link text for `token` at `relay` (empty: the default relay).
std::string makeSessionLink(std::string_view token, std::string_view relay,
                            std::string_view serviceHost = kServiceDomain);

// Reads a pasted or stored link, or a bare token. Failure: ok false with one
// of the texts people see ("Paste a session link first", ...).
ParsedSessionLink parseSessionLink(std::string_view text, std::string_view serviceHost = kServiceDomain);

// Finds `name` in an "&"-separated list; the first match wins, even when
// empty. Fills `out` with its form-decoded value ("+" is a blank).
bool queryParam(std::string_view params, std::string_view name, std::string& out);

// The computer's name as the service and the user see it ("Computer" when unknown).
std::string deviceName();
// The rule deviceName applies to the system's answer: at most 60 printable
// characters, a trailing ".local" dropped, never empty.
std::string cleanDeviceName(std::string_view raw);

}  // namespace hv::plugin
