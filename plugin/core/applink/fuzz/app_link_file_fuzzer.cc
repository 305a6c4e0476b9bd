// The app link's file and reply lines as the plug-in reads them: no crash or
// exception; an accepted file has a port and a long enough secret.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "plugin/core/applink/app_link.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (const auto file = hv::plugin::parseAppLinkFile(text); file && (file->port == 0 || file->secret.size() < 32)) {
    std::abort();
  }
  int32_t status = 0;
  std::string body;
  if (hv::plugin::parseAppLinkReply(text, status, body) && body.empty()) std::abort();
  return 0;
}
