/*
 * Splits an address into host, port and target, or refuses it. Everything between the scheme and
 * the first slash is the authority, and validPort reads what follows its colon.
 */
#include "plugin/service/src/secure_url.h"

namespace hv::plugin {
namespace {

bool validPort(std::string_view digits, uint16_t& port) {
  // Five digits at most keep `v` within 99999, so the sum cannot overflow before the range check.
  if (digits.empty() || digits.size() > 5) return false;
  uint32_t v = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + uint32_t(c - '0');
  }
  if (v == 0 || v > 65535) return false;
  port = uint16_t(v);
  return true;
}

}  // namespace

std::optional<SecureUrl> parseSecureUrl(std::string_view url, std::string_view scheme) {
  if (!url.starts_with(scheme) || !url.substr(scheme.size()).starts_with("://")) return std::nullopt;
  std::string_view rest = url.substr(scheme.size() + 3);
  const size_t slash = rest.find('/');
  const std::string_view authority = rest.substr(0, slash);
  SecureUrl out;
  out.target = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
  const size_t colon = authority.find(':');
  out.host = std::string(authority.substr(0, colon));
  if (out.host.empty() || authority.find('@') != std::string_view::npos) return std::nullopt;
  // Without a colon the port stays 443; a colon with nothing after it is refused.
  if (colon != std::string_view::npos && !validPort(authority.substr(colon + 1), out.port)) return std::nullopt;
  // Runs over the whole address, target included, so a space or line break cannot get into the
  // request line built from it.
  for (char c : url) {
    if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7F) return std::nullopt;
  }
  return out;
}

}  // namespace hv::plugin
