#include "desktop/relay/policy/proxy_address.h"

#include "desktop/relay/policy/url_policy.h"

namespace hv::relay {
namespace {

char proxy_ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

bool starts_with_http(std::string_view s) {
  constexpr std::string_view kHttp = "http://";
  if (s.size() < kHttp.size()) return false;
  for (size_t i = 0; i < kHttp.size(); ++i) {
    if (proxy_ascii_lower(s[i]) != kHttp[i]) return false;
  }
  return true;
}

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// A URI scheme: a letter, then letters, digits, "+", "-" and ".".
bool is_scheme(std::string_view s) {
  if (s.empty() || !is_alpha(s.front())) return false;
  for (char c : s) {
    if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

// 253 characters is the longest DNS name in text form. Unlike parse_host_port, this test lets an
// underscore through.
bool is_host_name(std::string_view s) {
  if (s.empty() || s.size() > 253) return false;
  for (char c : s) {
    if (!is_alpha(c) && !is_digit(c) && c != '-' && c != '.' && c != '_') return false;
  }
  return true;
}

bool is_v6_literal(std::string_view s) {
  if (s.size() < 2 || s.find(':') == std::string_view::npos) return false;
  for (char c : s) {
    if (!is_hex(c) && c != ':' && c != '.') return false;
  }
  return true;
}

}  // namespace

Result<ProxyAddress, std::string> parse_proxy_address(std::string_view text) {
  const std::string bad = "bad proxy address";
  while (starts_with_http(text)) text.remove_prefix(7);
  while (text.ends_with('/')) text.remove_suffix(1);
  if (const size_t sep = text.find("://"); sep != std::string_view::npos) {
    const std::string_view scheme = text.substr(0, sep);
    if (is_scheme(scheme)) {
      std::string name;
      for (char c : scheme) name.push_back(proxy_ascii_lower(c));
      return "scheme " + name + " not supported";
    }
  }
  const std::string_view authority = text.substr(0, text.find('/'));
  // Tested before the path, so "u:p@h:80/x" gets the credentials text and not the general one.
  if (authority.find('@') != std::string_view::npos) return std::string("credentials not supported");
  if (authority.size() != text.size()) return bad;  // a path: not a proxy address

  std::string_view host;
  std::string_view port_text;
  if (authority.starts_with('[')) {
    const size_t close = authority.find(']');
    // In "[::1]:3128" the bracket closes at 4, the colon must stand at 5 and the port begins at 6.
    // The host is kept without its brackets.
    if (close == std::string_view::npos || authority.substr(close + 1, 1) != ":") return bad;
    host = authority.substr(1, close - 1);
    port_text = authority.substr(close + 2);
    if (!is_v6_literal(host)) return bad;
  } else {
    const size_t colon = authority.rfind(':');
    if (colon == std::string_view::npos) return bad;
    host = authority.substr(0, colon);
    port_text = authority.substr(colon + 1);
    if (!is_host_name(host)) return bad;  // also a bare v6 address: it needs brackets
  }
  const auto port = parse_port(port_text);
  // parse_port accepts 0, so it has to be refused here.
  if (!port || *port == 0) return bad;
  return ProxyAddress{std::string(host), *port};
}

}  // namespace hv::relay
