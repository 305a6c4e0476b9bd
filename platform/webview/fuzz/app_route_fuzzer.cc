// Addresses and header names from pages: the route reader and the header
// filter never crash, and a route they give is well formed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/webview/app_route.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto route = hv::platform::app_route(text)) {
    if (route->kind == hv::platform::RouteKind::kPage && !route->name.starts_with('/')) std::abort();
    if (route->kind == hv::platform::RouteKind::kChannel && route->channel == 0) std::abort();
    if (route->kind == hv::platform::RouteKind::kCommand && route->name.empty()) std::abort();
    (void)hv::platform::content_type_for(route->name);
  }
  (void)hv::platform::page_header_name(text);
  return 0;
}
