// SFrame headers: anything accepted re-encodes to the same bytes, and opening
// arbitrary frames against a receiver never crashes.
#include <cstdlib>
#include <cstring>

#include "desktop/e2e/sframe.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace hv::e2e;
  const hv::ByteSpan in(data, size);
  if (auto h = sframe_parse_header(in)) {
    uint8_t again[hv::kSframeMaxHeaderLen];
    const size_t len = hv::sframe_header_encode(h->kid, h->ctr, again);
    if (len != h->len || std::memcmp(again, data, len) != 0) std::abort();
  }
  static SframeReceiver* rx = [] {
    auto* r = new SframeReceiver;
    Secret32 base;
    base.bytes.fill(1);
    for (uint64_t epoch : {1, 2}) sframe_receiver_add_epoch(*r, base, epoch, LeafSet().set(), Instant{});
    return r;
  }();
  hv::Bytes plain;
  (void)sframe_open(*rx, in, {}, plain);
  if (rx->streams.size() > 1000) rx->streams.clear();
  return 0;
}
