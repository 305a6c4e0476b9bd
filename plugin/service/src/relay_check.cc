/*
 * Decides whether a relay address may be used: a wss address without a port, on the service host
 * or a subdomain of it, followed by a path. checkRelayUrl filters length and characters, splits
 * the address, checks host and path, and builds the final address from the checked parts. The
 * yes-or-no test and the display name both rest on its verdict.
 */
#include "plugin/service/relay_check.h"

#include "plugin/service/session_link.h"

namespace hv::plugin {
namespace {

constexpr size_t kMaxUrl = 200;
constexpr size_t kMaxHost = 100;
constexpr size_t kMaxLabel = 63;
constexpr size_t kMaxPath = 100;

bool isLower(char c) { return c >= 'a' && c <= 'z'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isLetter(char c) { return isLower(c) || (c >= 'A' && c <= 'Z'); }

// Takes lowercase names only and does not fold case, which lets isServiceHost compare plain bytes.
// For `a.b` the loop reads labels at 0 and 2, then stops with `start` at 4, past the size of 3.
bool validHost(std::string_view host) {
  if (host.empty() || host.size() > kMaxHost) return false;
  if (host.front() == '.' || host.back() == '.' || host.find("..") != std::string_view::npos) return false;
  size_t start = 0;
  while (start <= host.size()) {
    size_t end = host.find('.', start);
    if (end == std::string_view::npos) end = host.size();
    const std::string_view label = host.substr(start, end - start);
    if (label.empty() || label.size() > kMaxLabel || label.front() == '-' || label.back() == '-') return false;
    for (char c : label) {
      if (!isLower(c) && !isDigit(c) && c != '-') return false;
    }
    start = end + 1;
  }
  return true;
}

bool validPath(std::string_view path) {
  if (path.size() > kMaxPath) return false;
  if (path.find("..") != std::string_view::npos || path.find("//") != std::string_view::npos) return false;
  for (char c : path) {
    if (!isLetter(c) && !isDigit(c) && c != '_' && c != '-' && c != '.' && c != '/') return false;
  }
  return true;
}

bool isServiceHost(std::string_view host, std::string_view serviceHost) {
  if (host == serviceHost) return true;
  // The character before the suffix must be a dot. For service host `b.c`, `a.b.c` passes, while
  // `xab.c` ends the same way but has an `a` there and is refused.
  return host.size() > serviceHost.size() + 1 && host.ends_with(serviceHost) &&
         host[host.size() - serviceHost.size() - 1] == '.';
}

}  // namespace

RelayCheck checkRelayUrl(std::string_view url, std::string_view serviceHost) {
  // `ok` is set only after the last check. Host and path may already be filled in on a refusal, so
  // callers must go by `ok`.
  RelayCheck r;
  if (url.empty() || url.size() > kMaxUrl) return r;
  for (char c : url) {
    if (c < 0x21 || c > 0x7E) return r;
    if (std::string_view("#%?@[\\]").find(c) != std::string_view::npos) return r;
  }
  bool secure;
  std::string_view rest;
  if (url.starts_with("wss://")) {
    secure = true;
    rest = url.substr(6);
  } else if (url.starts_with("ws://")) {
    secure = false;
    rest = url.substr(5);
  } else {
    return r;
  }
  const size_t slash = rest.find('/', 1);
  if (rest.empty() || slash == std::string_view::npos) return r;
  const std::string_view authority = rest.substr(0, slash);
  r.path = std::string(rest.substr(slash));
  const size_t colon = authority.find(':');
  r.host = std::string(authority.substr(0, colon));
  if (!validHost(r.host) || !validPath(r.path)) return r;
  // Any port is refused, even 443, and so is ws, although its prefix was recognised above.
  if (colon != std::string_view::npos || !secure) return r;
  if (!isServiceHost(r.host, serviceHost)) return r;
  r.ok = true;
  r.url = "wss://" + r.host + r.path;
  return r;
}

bool isRelayUrlAllowed(std::string_view url, std::string_view serviceHost) {
  return checkRelayUrl(url, serviceHost).ok;
}

std::string relayDisplayName(const ParsedSessionLink& link, std::string_view serviceHost) {
  if (!link.ok) return "";
  const RelayCheck check = checkRelayUrl(link.relay, serviceHost);
  const std::string host = check.ok ? check.host : std::string(serviceHost);
  return host + "/session/" + link.sid.substr(0, 6) + "...";
}

std::string osCaFile() { return "OS"; }

}  // namespace hv::plugin
