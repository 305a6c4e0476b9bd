// The media message envelopes of end-to-end traffic.
#include "base/media_clock.h"
#include "desktop/records/media_header.h"
#include "desktop/session/e2e_link/e2e_link.h"

namespace hv::e2e {

// Builds the two header forms the link needs: the bytes authenticated with a sealed frame, and a
// complete message around a payload. The first is padded or cut to the fixed length, with the
// source peer zeroed because the relay rewrites it.
Bytes media_header_bytes(ByteSpan header) {
  Bytes out(header.begin(), header.begin() + std::min(header.size(), records::kMediaHeaderLen));
  out.resize(records::kMediaHeaderLen, 0);
  std::fill(out.begin() + 4, out.begin() + 8, uint8_t{0});
  return out;
}

Bytes media_message_build(uint8_t kind, uint8_t flags, ByteSpan payload, uint32_t source_peer) {
  Bytes out;
  out.reserve(records::kMediaHeaderLen + payload.size());
  // The flags only describe the payload. Nothing is sealed here, so a caller passing the sealed
  // flag must supply sealed bytes.
  records::media_header_write(records::MediaHeader{.sent_us = media_clock_us(),
                                                   .peer = source_peer,
                                                   .seq = 0,
                                                   .kind = static_cast<records::MediaKind>(kind),
                                                   .flags = flags},
                              out);
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

}  // namespace hv::e2e
