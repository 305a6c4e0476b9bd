// The shell's own origin, "hvapp://app/": the stored pages by path, and the
// shell's routes beside them -- commands ("/__cmd/" + name), the shell's
// window and event operations ("/__shell/" + name) and binary channels
// ("/__channel/" + number). Addresses come from pages, so they are read as
// outside input. [any]
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace hv::platform {

inline constexpr std::string_view kAppScheme = "hvapp";
inline constexpr std::string_view kAppOrigin = "hvapp://app";
// The request header that carries the run's invoke key, and the prefix under
// which a page's own headers of a raw call travel.
inline constexpr std::string_view kInvokeKeyHeader = "x-hv-key";
inline constexpr std::string_view kPageHeaderPrefix = "x-hv-h-";
// The headers of a channel's request from a page that can take large messages
// out of the shell's shared ring ("1"), and the wake its web process was
// given for them (its number).
inline constexpr std::string_view kRingHeader = "x-hv-ring";
inline constexpr std::string_view kWakeHeader = "x-hv-wake";

enum class RouteKind { kPage, kCommand, kShellOp, kChannel };

struct AppRoute {
  RouteKind kind = RouteKind::kPage;
  // kPage: the path ("/index.html", without query or fragment); kCommand and
  // kShellOp: the name, percent-decoded.
  std::string name;
  uint64_t channel = 0;  // kChannel
  bool operator==(const AppRoute&) const = default;
};

// The route of `uri`; none for another scheme or host, an empty path, a
// broken escape or a NUL byte in a name, an empty name, or a channel number
// that is not 1 to 2^53 - 1 in decimal digits.
std::optional<AppRoute> app_route(std::string_view uri);

// The wake a channel's kWakeHeader names: 1 to 2^32 - 1 in decimal digits,
// without a leading zero; none for anything else.
std::optional<uint32_t> wake_id_of(std::string_view header);

// True for an address of a stored page on the own origin: the only places a
// window may navigate to.
bool is_app_page(std::string_view uri);

// The name under which a page's own header of a raw call reaches the
// command ("x-hv-h-x-fid" gives "x-fid"), in lower case; none for every
// other request header (the browser's and the shell's own).
std::optional<std::string> page_header_name(std::string_view header);

// The content type a stored file is served with, by its extension;
// "application/octet-stream" for any other.
std::string_view content_type_for(std::string_view path);

}  // namespace hv::platform
