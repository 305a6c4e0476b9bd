/*
 * Writes and reads the fixed 20-byte little-endian header that opens a media message. The two
 * write overloads share one field order, and media_header_parse must read in that same order.
 */
#include "desktop/records/media_header.h"

#include "base/byte_reader.h"

namespace hv::records {

void media_header_write(const MediaHeader& h, ByteWriter& out) {
  out.write_u8(kMediaMagic);
  out.write_u8(kMediaVersion);
  out.write_u8(static_cast<uint8_t>(h.kind));
  out.write_u8(h.flags);
  out.write_u32_le(h.peer);
  out.write_u32_le(h.seq);
  out.write_u64_le(h.sent_us);
}

void media_header_write(const MediaHeader& header, Bytes& out) {
  ByteWriter w(out);
  media_header_write(header, w);
}

std::optional<MediaHeader> media_header_parse(ByteSpan message) {
  ByteReader in(message);
  uint8_t magic, version, kind, flags;
  uint32_t peer, seq;
  uint64_t sent_us;
  if (!in.read_u8(magic) || !in.read_u8(version) || !in.read_u8(kind) || !in.read_u8(flags) ||
      !in.read_u32_le(peer) || !in.read_u32_le(seq) || !in.read_u64_le(sent_us)) {
    return std::nullopt;
  }
  // The range test comes before the cast below, so a MediaKind outside 1 to 13 never leaves the
  // parser. Bytes after the header are not looked at.
  if (magic != kMediaMagic || version != kMediaVersion || kind < 1 || kind > 13) return std::nullopt;
  // The initialisers follow the struct's member order, not the wire order.
  return MediaHeader{sent_us, peer, seq, static_cast<MediaKind>(kind), flags};
}

}  // namespace hv::records
