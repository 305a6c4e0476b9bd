/*
 * Splits an encoded picture into messages and parses such messages again. Each message is a media
 * header, a 16-byte little-endian video header and one piece of the picture. video_header_write
 * and video_header_parse must keep the same field order; the parity messages use this pair too.
 */
#include "desktop/records/video_fragment.h"

#include <algorithm>

#include "base/byte_reader.h"

namespace hv::records {

void video_header_write(const VideoFragmentHeader& h, ByteWriter& out) {
  out.write_u32_le(h.frame_id);
  out.write_u16_le(h.index);
  out.write_u16_le(h.count);
  out.write_u8(h.format);
  // A reserved byte: written as zero, and read but ignored by the parser.
  out.write_u8(0);
  out.write_u16_le(h.width);
  out.write_u16_le(h.height);
  out.write_u16_le(h.generation);
}

std::optional<VideoFragmentHeader> video_header_parse(ByteSpan bytes) {
  ByteReader in(bytes);
  VideoFragmentHeader h;
  uint8_t reserved;
  if (!in.read_u32_le(h.frame_id) || !in.read_u16_le(h.index) || !in.read_u16_le(h.count) ||
      !in.read_u8(h.format) || !in.read_u8(reserved) || !in.read_u16_le(h.width) ||
      !in.read_u16_le(h.height) || !in.read_u16_le(h.generation)) {
    return std::nullopt;
  }
  return h;
}

std::optional<FragmentView> video_fragment_parse(ByteSpan message) {
  // The extra byte means that a message with only the two headers and no payload is refused.
  if (message.size() < kFragmentPrefixLen + 1) return std::nullopt;
  auto media = media_header_parse(message);
  if (!media) return std::nullopt;
  auto video = video_header_parse(message.subspan(kMediaHeaderLen));
  // Requiring index below count also refuses a count of zero.
  if (!video || video->count > kMaxFragments || video->index >= video->count) return std::nullopt;
  return FragmentView{*media, *video, message.subspan(kFragmentPrefixLen)};
}

std::vector<Bytes> proto_fragment_encode(MediaKind kind, ByteSpan picture, uint32_t frame_id,
                                         uint8_t flags, uint16_t width, uint16_t height,
                                         uint16_t generation, uint32_t& seq, uint64_t sent_us,
                                         size_t chunk) {
  // Clamped before anything else because it is the divisor in the next step.
  chunk = std::clamp(chunk, kMinChunk, kMaxChunk);
  // Rounds up: with a chunk of 1000, 2500 bytes give 3499 / 1000 = 3 fragments. An empty picture
  // still gives one message, holding just the headers.
  const size_t count = std::max<size_t>(1, (picture.size() + chunk - 1) / chunk);
  // Past 65535 fragments the u16 count saturates rather than wraps, so that no
  // receiver mistakes such a picture for a small one (it drops counts over 512).
  const auto wire_count = static_cast<uint16_t>(std::min<size_t>(count, 0xFFFF));
  std::vector<Bytes> out;
  out.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    const size_t begin = std::min(i * chunk, picture.size());
    // Cuts the last piece at the end of the picture: 2500 bytes in chunks of 1000 give 0 to 1000,
    // 1000 to 2000 and 2000 to 2500.
    const size_t end = std::min(begin + chunk, picture.size());
    // The prefix is written apart and the piece appended after it, so that
    // the message's bytes are written once, not zeroed first.
    uint8_t prefix[kFragmentPrefixLen];
    ByteWriter w{MutableByteSpan(prefix)};
    // seq is the caller's counter and moves on by one for each fragment, so the next picture
    // continues the numbering.
    media_header_write(MediaHeader{sent_us, 0, seq++, kind, flags}, w);
    video_header_write({frame_id, static_cast<uint16_t>(i), wire_count, width,
                        height, generation, 1},
                       w);
    Bytes msg;
    msg.reserve(kFragmentPrefixLen + (end - begin));
    msg.assign(prefix, prefix + kFragmentPrefixLen);
    msg.insert(msg.end(), picture.begin() + ptrdiff_t(begin), picture.begin() + ptrdiff_t(end));
    out.push_back(std::move(msg));
  }
  return out;
}

}  // namespace hv::records
