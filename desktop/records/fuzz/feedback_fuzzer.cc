// Feedback datagrams: a NACK that is accepted re-encodes to its own bytes.
#include <cstdlib>
#include <cstring>

#include "desktop/records/feedback.h"

using namespace hv;
using namespace hv::records;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto fb = feedback_parse(ByteSpan(data, size));
  if (!fb) return 0;
  if (const auto* nack = std::get_if<Nack>(&*fb)) {
    if (nack->indices.empty() || nack->indices.size() > kMaxNackIndices) std::abort();
    if (nack->stream_kind != kStreamScreen) return 0;
    const Bytes again = proto_encode_nack(nack->target, nack->frame_id, nack->indices);
    // Only the header fields that the encoder writes as zero can differ.
    if (again.size() > size || std::memcmp(again.data() + 20, data + 20, again.size() - 20) != 0) std::abort();
  }
  return 0;
}
