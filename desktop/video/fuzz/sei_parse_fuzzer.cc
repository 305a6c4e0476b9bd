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
    // Putting the message back in the same place would need its offset; a
    // rebuilt one must at least parse to the same payload.
    hv::Bytes again = sei_insert(au, sei_user_data_build(id, *payload));
    require(sei_user_data_parse(again, id) == payload);
  }
  return 0;
}
