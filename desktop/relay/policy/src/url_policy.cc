/*
 * Decides which URLs and QUIC addresses the program may use. url_policy_check and parse_host_port
 * each take their text apart, read the port with parse_port and ask is_service_host about the
 * host. The first test that fails supplies the refusal text, so the order of the tests decides
 * which reason a caller sees.
 */
#include "desktop/relay/policy/url_policy.h"

#include <fmt/format.h>

#include "base/encoding.h"
#include "base/utf8.h"

namespace hv::relay {
namespace {

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

// Works on code points, not bytes: the bytes C2 85 are one control character, U+0085, and are
// refused. Spaces, the other control characters and text that does not decode are refused too.
bool path_allowed(std::string_view path) {
  size_t pos = 0;
  while (pos < path.size()) {
    char32_t cp = 0;
    const size_t len = utf8_decode(path, pos, cp);
    if (len == 0) return false;
    if (cp <= 0x20 || (cp >= 0x7F && cp <= 0x9F)) return false;
    pos += len;
  }
  return true;
}

}  // namespace

std::optional<uint16_t> parse_port(std::string_view text) {
  // One plus sign is dropped: "+443" is 443, while "+" and "++443" give nullopt.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + uint32_t(c - '0');
    // Tested after each digit, so the value never exceeds 655359 and cannot wrap, however long the
    // text is. Port 0 passes; callers that cannot use it must refuse it.
    if (value > 65535) return std::nullopt;
  }
  return uint16_t(value);
}

bool is_service_host(std::string_view host, std::string_view service_domain) {
  const std::string h = lower(host);
  const std::string domain = lower(service_domain);
  // Must come before the comparisons: with an empty domain an empty host would be equal to it, and
  // "x." would pass as a subdomain.
  if (domain.empty()) return false;
  if (h == domain) return true;
  if (h.empty() || h.front() == '.') return false;
  // The dot before the suffix is what separates "a.hv.test" from "ahv.test". The size test leaves
  // room for at least one character before that dot and keeps the index in range.
  return h.size() > domain.size() + 1 && h.ends_with(domain) &&
         h[h.size() - domain.size() - 1] == '.';
}

Result<UrlParts, std::string> url_policy_check(std::string_view url, std::string_view secure_scheme,
                                               std::string_view plain_scheme, std::string_view service_domain) {
  const size_t sep = url.find("://");
  if (sep == std::string_view::npos) return std::string("not a URL");
  const std::string_view scheme = url.substr(0, sep);
  bool secure;
  // The comparison is case-sensitive, so "WSS" is not "wss".
  if (scheme == secure_scheme) {
    secure = true;
  } else if (scheme == plain_scheme) {
    secure = false;
  } else {
    return fmt::format("scheme {} not allowed", scheme);
  }
  const std::string_view rest = url.substr(sep + 3);
  const size_t slash = rest.find('/');
  const std::string_view authority = rest.substr(0, slash);
  const std::string_view path = slash == std::string_view::npos ? "/" : rest.substr(slash);
  if (authority.find('@') != std::string_view::npos) return std::string("bad authority");

  std::string_view host = authority;
  uint16_t port = secure ? 443 : 80;
  const size_t colon = authority.rfind(':');
  // For "x]:443", with no opening bracket, the colon is not taken as a port separator: the whole
  // text stays the host and the default port applies. "[::1]:443" is split as usual.
  const bool bracket_before = colon != std::string_view::npos && colon > 0 &&
                              authority[colon - 1] == ']' && !authority.starts_with('[');
  if (colon != std::string_view::npos && !bracket_before) {
    host = authority.substr(0, colon);
    const auto p = parse_port(authority.substr(colon + 1));
    if (!p) return std::string("bad port");
    port = *p;
  }
  if (!path_allowed(path)) return std::string("bad path");
  // A plain scheme is recognised above but fails here even on port 443, so its refusal names the
  // host and port, not the scheme.
  if (!secure || !is_service_host(host, service_domain) || port != 443) {
    return fmt::format("host {}:{} not allowed", host, port);
  }
  return UrlParts{std::string(host), std::string(path), port, secure};
}

Result<HostPort, std::string> parse_host_port(std::string_view address, std::string_view service_domain) {
  const size_t colon = address.rfind(':');
  if (colon == std::string_view::npos) return std::string("no port");
  const auto port = parse_port(address.substr(colon + 1));
  if (!port) return std::string("bad port");
  // The split is at the last colon, so any earlier colon stays in the host and fails the character
  // test below.
  const std::string_view host = address.substr(0, colon);
  if (host.empty() || host.size() > 253) return std::string("bad host");
  for (char c : host) {
    const bool ok = c == '-' || c == '.' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') ||
                    (c >= 'A' && c <= 'Z');
    if (!ok) return std::string("bad host");
  }
  // Lowered before the check, so both the result and the refusal text carry the lower-case name.
  std::string h = lower(host);
  if (*port != 443 || !is_service_host(h, service_domain)) return fmt::format("quic {}:{} not allowed", h, *port);
  return HostPort{std::move(h), *port};
}

std::string url_query_escape(std::string_view text) { return url_escape(text); }

}  // namespace hv::relay
