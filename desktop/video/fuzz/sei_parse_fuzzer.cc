// An access unit from a peer through the SEI reader: a found message comes
// out of the bytes, and nothing else changes; no match leaves them as they were.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "desktop/video/sei.h"

namespace {

void require(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace hv::video;
  const hv::Bytes input(data, data + size);
  for (const SeiId& id : {sei_id("halvern-damage-1"), sei_id("halvern-clk2pic1")}) {
    hv::Bytes au = input;
    const auto payload = sei_user_data_parse(au, id);
    if (!payload) {
      require(au == input);
      continue;
    }
    // Start code, header, type and size bytes, the id and the payload left.
    require(au.size() + 3 + 1 + 2 + 16 + payload->size() <= input.size());
    // The payload rebuilt alone reads back the same and leaves nothing.
    hv::Bytes alone = sei_user_data_build(id, *payload);
    require(sei_user_data_parse(alone, id) == payload && alone.empty());
  }
  return 0;
}
