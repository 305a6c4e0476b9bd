// The inbound filter of a link whose room has a group: any relay message.
#include "desktop/session/e2e_link/fuzz/joined_link.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  hv::e2e::fuzzing::joined_link().control_in(hv::Bytes(data, data + size));
  return 0;
}
