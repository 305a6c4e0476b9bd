// Peer messages: anything accepted writes out and reads back as itself.
#include <cstdlib>
#include <string_view>

#include "desktop/records/peer_message.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto msg = hv::records::msg_deserialize(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!msg) return 0;
  auto again = hv::records::msg_deserialize(hv::records::msg_serialize(*msg));
  if (!again || !(*again == *msg)) std::abort();
  return 0;
}
