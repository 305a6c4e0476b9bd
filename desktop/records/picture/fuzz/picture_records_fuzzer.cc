// The picture records read from received pictures and parity messages: no
// crash, and an accepted damage map writes back to the same bytes.
#include <algorithm>
#include <cstdlib>

#include "desktop/records/picture/picture_records.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const hv::ByteSpan in(data, size);
  if (auto map = hv::session::damage_map_parse(in)) {
    // The flags byte is read as bit 0 only, so compare from the generation on.
    const hv::Bytes again = hv::session::framed_payload_build(*map);
    if (again.size() != size || !std::equal(again.begin() + 2, again.end(), data + 2)) std::abort();
  }
  if (auto head = hv::session::parity_head_parse(in)) {
    if (head->shard.size() != head->shard_len) std::abort();
  }
  (void)hv::session::clk2pic_payload_check(in, 1, 1u << 30);
  return 0;
}
