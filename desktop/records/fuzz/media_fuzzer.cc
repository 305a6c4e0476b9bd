// Media messages as a receiver sees them: the header, the fragment extension
// and the input body. The header is canonical, so an accepted one re-encodes
// to the same 20 bytes; decoded input re-encodes to a body that decodes alike.
#include <cstdlib>
#include <cstring>

#include "desktop/records/input_message.h"
#include "desktop/records/media_header.h"
#include "desktop/records/video_fragment.h"

using namespace hv;
using namespace hv::records;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const ByteSpan message(data, size);
  auto header = media_header_parse(message);
  if (header) {
    Bytes again;
    media_header_write(*header, again);
    if (again.size() != kMediaHeaderLen || std::memcmp(again.data(), data, kMediaHeaderLen) != 0) std::abort();
  }
  if (auto frag = video_fragment_parse(message)) {
    if (frag->video.index >= frag->video.count || frag->video.count > kMaxFragments) std::abort();
    if (frag->payload.size() + kFragmentPrefixLen != size) std::abort();
  }
  const ByteSpan body = header ? media_body(message) : message;
  const auto decoded = proto_decode_input(body);
  if (decoded.events.size() > kMaxInputEvents) std::abort();
  Bytes encoded;
  proto_encode_input(decoded.events, encoded);
  if (proto_decode_input(encoded).events != decoded.events) std::abort();
  return 0;
}
