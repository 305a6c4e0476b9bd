// Relay text messages read by the session client: none may crash or throw,
// whatever their types, sizes or nesting.
#include <cstdint>
#include <string_view>

#include "plugin/service/session_client.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace hv::plugin;
  static SessionClient* client = new SessionClient(nullptr, [](const ReceiverReport&) {});
  client->handleText(std::string_view(reinterpret_cast<const char*>(data), size));
  (void)client->snapshot();
  return 0;
}
