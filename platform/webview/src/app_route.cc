/*
 * Sorts the URIs a page requests into commands, shell operations, channels and pages, and refuses
 * whatever fits none of them. app_route checks the origin first, cuts off query and fragment, then
 * tries the reserved prefixes before it takes the path as a page. The other functions read single
 * request headers and choose the content type of a file by its extension. Nothing here keeps
 * state, and a refused URI, number or header name is an empty optional.
 */
#include "platform/webview/app_route.h"

#include <array>
#include <utility>

#include "base/encoding.h"

namespace hv::platform {
namespace {

constexpr std::string_view kCommandPrefix = "/__cmd/";
constexpr std::string_view kShellPrefix = "/__shell/";
constexpr std::string_view kChannelPrefix = "/__channel/";
constexpr uint64_t kMaxChannel = (uint64_t{1} << 53) - 1;  // a page's numbers stay exact

// The checks look at the text after unescaping, so a NUL or an empty name is refused whichever way
// it was written.
std::optional<std::string> route_name(std::string_view escaped) {
  auto name = url_unescape(escaped);
  if (!name || name->empty() || name->find('\0') != std::string::npos) return std::nullopt;
  return name;
}

// 1 to `max` (below 10^16) in decimal digits, without a leading zero.
std::optional<uint64_t> number_upto(std::string_view digits, uint64_t max) {
  // Sixteen digits stay below 10^16, so the sum cannot overflow 64 bits before it is compared with
  // max. Refusing a leading zero also refuses 0 itself and leaves each number one spelling.
  if (digits.empty() || digits.size() > 16 || digits[0] == '0') return std::nullopt;
  uint64_t n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<uint64_t>(c - '0');
  }
  if (n > max) return std::nullopt;
  return n;
}

}  // namespace

std::optional<AppRoute> app_route(std::string_view uri) {
  if (!uri.starts_with(kAppOrigin)) return std::nullopt;
  std::string_view path = uri.substr(kAppOrigin.size());
  if (!path.starts_with('/')) return std::nullopt;  // another host, a port or user part
  path = path.substr(0, path.find_first_of("?#"));
  if (path.starts_with(kCommandPrefix) || path.starts_with(kShellPrefix)) {
    const bool command = path.starts_with(kCommandPrefix);
    auto name = route_name(path.substr(command ? kCommandPrefix.size() : kShellPrefix.size()));
    if (!name) return std::nullopt;
    return AppRoute{command ? RouteKind::kCommand : RouteKind::kShellOp, std::move(*name)};
  }
  if (path.starts_with(kChannelPrefix)) {
    auto id = number_upto(path.substr(kChannelPrefix.size()), kMaxChannel);
    if (!id) return std::nullopt;
    return AppRoute{RouteKind::kChannel, {}, *id};
  }
  // A bare "/" names no page. Any other path is passed on as it came, still escaped.
  if (path.size() < 2) return std::nullopt;
  return AppRoute{RouteKind::kPage, std::string(path)};
}

std::optional<uint32_t> wake_id_of(std::string_view header) {
  const auto id = number_upto(header, UINT32_MAX);
  if (!id) return std::nullopt;
  return static_cast<uint32_t>(*id);
}

bool is_app_page(std::string_view uri) {
  auto route = app_route(uri);
  return route && route->kind == RouteKind::kPage;
}

std::optional<std::string> page_header_name(std::string_view header) {
  // A header that is only the prefix has no name left, so a returned name is never empty.
  if (header.size() <= kPageHeaderPrefix.size()) return std::nullopt;
  std::string name(header);
  for (char& c : name)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (!name.starts_with(kPageHeaderPrefix)) return std::nullopt;
  return name.substr(kPageHeaderPrefix.size());
}

std::string_view content_type_for(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 12> kTypes = {{
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".md", "text/markdown; charset=utf-8"},
      {".txt", "text/plain; charset=utf-8"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".wasm", "application/wasm"},
  }};
  // Only the last path segment counts: "/a.js/data" has no known extension, and a file called just
  // ".js" is no match either.
  const size_t slash = path.rfind('/');
  const std::string_view file = slash == std::string_view::npos ? path : path.substr(slash + 1);
  for (const auto& [ext, type] : kTypes)
    if (file.size() > ext.size() && file.ends_with(ext)) return type;
  return "application/octet-stream";
}

}  // namespace hv::platform
